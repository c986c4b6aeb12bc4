// Cancelling a running operation from a second thread, for the tests of
// CancelQuery. Header only, like testConnection.h.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <thread>

namespace lumbro::test {

// Runs Run while a second thread calls Cancel every 5 ms until Run has
// ended (at most 100 s); a Cancel that raises (nothing running yet, or any
// more) is tried again. The number of cancels that did not raise.
inline int RunWhileCancelling(const std::function<void()>& Run, const std::function<void()>& Cancel) {
  std::atomic<bool> done{false};
  std::atomic<int> cancelled{0};
  std::thread canceller([&] {
    for (int i = 0; i < 20000 && !done; ++i) {
      try {
        Cancel();
        ++cancelled;
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  try {
    Run();
  } catch (...) {
    done = true;
    canceller.join();
    throw;
  }
  done = true;
  canceller.join();
  return cancelled;
}

}  // namespace lumbro::test
