// TryFinally(body, final): runs body, then final, also when body raises.
// An error raised by final replaces the one of body, as a finally block
// would; use it where the final step may itself raise (EnableControls,
// events), and a scope guard where it never does.
#pragma once

namespace lumbro {

template <class Body, class Final>
void TryFinally(Body&& body, Final&& final) {
  try {
    body();
  } catch (...) {
    final();
    throw;
  }
  final();
}

}  // namespace lumbro
