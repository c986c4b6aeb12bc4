// The one scope guard: a final step that runs when its scope ends, however
// it ends (the "finally" part of a try ... finally).
#pragma once

#include <utility>

namespace lumbro {

// TScopeGuard guard{[&] { ... }};  runs the lambda when the scope ends.
// The destructor never raises: an error of the final step is dropped there.
// Where the final step may raise and its error must replace the body's (a
// finally part that saves a file or delivers held events), run the body
// through Around, or TryFinally below.
template <class Final>
class [[nodiscard]] TScopeGuard {
 public:
  explicit TScopeGuard(Final final) : final_(std::forward<Final>(final)) {}
  ~TScopeGuard() {
    if (!armed_) return;
    try {
      final_();
    } catch (...) {
    }
  }
  TScopeGuard(const TScopeGuard&) = delete;
  TScopeGuard& operator=(const TScopeGuard&) = delete;

  // The scope ended as planned: the final step does not run.
  void Dismiss() noexcept { armed_ = false; }

  // Runs body, then the final step, also when body raises; an error raised
  // by the final step replaces the one of body, as a finally block would.
  template <class Body>
  void Around(Body&& body) {
    try {
      body();
    } catch (...) {
      armed_ = false;
      final_();
      throw;
    }
    armed_ = false;
    final_();
  }

 private:
  Final final_;
  bool armed_ = true;
};

template <class Final>
TScopeGuard(Final) -> TScopeGuard<Final>;

// TryFinally(body, final): body under a guard whose final step may raise.
template <class Body, class Final>
void TryFinally(Body&& body, Final&& final) {
  TScopeGuard<Final&> guard(final);
  guard.Around(std::forward<Body>(body));
}

}  // namespace lumbro
