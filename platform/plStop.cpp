// Stop requests from SIGINT and SIGTERM, taken by a thread of their own.
#include "platform/plStop.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace lumbro {

namespace {

std::atomic<bool> g_stop{false};

int EventFd() noexcept {
  static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void RequestStop() noexcept {
  g_stop.store(true);
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(EventFd(), &one, sizeof one);
}

bool StopRequested() noexcept { return g_stop.load(); }

void CheckStop() {
  if (StopRequested()) throw EStopRequested();
}

int StopEventFd() noexcept { return EventFd(); }

void ClearStopRequest() noexcept {
  g_stop.store(false);
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(EventFd(), &count, sizeof count);
}

void InstallStopSignals(int graceMs, void (*overdue)(int signal)) {
  EventFd();  // made now, not first inside the signal thread
  const sigset_t set = StopSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, graceMs, overdue] {
    int signal = 0;
    while (::sigwait(&set, &signal) != 0) {
    }
    RequestStop();
    // Later signals stay blocked and pending: they change nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(graceMs));
    if (overdue) overdue(signal);
    ::_exit(128 + signal);
  }).detach();
}

}  // namespace lumbro
