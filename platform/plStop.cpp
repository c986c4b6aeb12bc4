// Stop requests from SIGINT, SIGTERM and SIGHUP, taken by a thread of their own.
#include "platform/plStop.h"

#include <dirent.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumbro {

namespace {

std::atomic<bool> g_stop{false};

int EventFd() noexcept {
  static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

// The guards alive now, and the lock that keeps them while a stop walks them.
std::mutex& GuardsLock() {
  static std::mutex lock;
  return lock;
}
std::vector<const TStopShutsNewSockets*>& Guards() {
  static std::vector<const TStopShutsNewSockets*> guards;
  return guards;
}

// The process's open sockets: descriptor and inode.
std::vector<std::pair<int, unsigned long>> OpenSockets() {
  std::vector<std::pair<int, unsigned long>> sockets;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return sockets;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    char target[64] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    // "socket:[inode]"
    if (n <= 8 || std::strncmp(target, "socket:[", 8) != 0) continue;
    sockets.emplace_back(static_cast<int>(fd), std::strtoul(target + 8, nullptr, 10));
  }
  ::closedir(dir);
  return sockets;
}

// Shuts down every socket that a living guard did not see open.
void ShutNewSockets() noexcept {
  try {
    const std::lock_guard<std::mutex> lock(GuardsLock());
    if (Guards().empty()) return;
    for (const auto& [fd, inode] : OpenSockets()) {
      for (const TStopShutsNewSockets* guard : Guards()) {
        if (guard->Before().count(inode) != 0) continue;
        // A socket still connecting is disconnected too.
        ::shutdown(fd, SHUT_RDWR);
        break;
      }
    }
  } catch (...) {
  }
}

// Ends the process at once: no exit handler, no destructor, no library's
// wrapper of _exit (a sanitizer's, say) runs on the way.
[[noreturn]] void EndProcessNow(int status) noexcept {
  ::syscall(SYS_exit_group, status);
  for (;;) ::_exit(status);
}

// How long the overdue line may take before the process ends without it.
constexpr std::chrono::milliseconds OverdueLineTime{200};

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // The terminal that started the program closed: an orderly stop too,
  // unless the program was started to outlive it (nohup leaves SIGHUP
  // ignored, and a blocked signal would be kept for sigwait instead).
  struct sigaction hangUp {};
  if (::sigaction(SIGHUP, nullptr, &hangUp) != 0 || hangUp.sa_handler != SIG_IGN) sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void RequestStop() noexcept {
  g_stop.store(true);
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(EventFd(), &one, sizeof one);
  ShutNewSockets();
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

TStopShutsNewSockets::TStopShutsNewSockets() {
  for (const auto& socket : OpenSockets()) before_.insert(socket.second);
  const std::lock_guard<std::mutex> lock(GuardsLock());
  Guards().push_back(this);
}

TStopShutsNewSockets::~TStopShutsNewSockets() {
  const std::lock_guard<std::mutex> lock(GuardsLock());
  auto& guards = Guards();
  guards.erase(std::remove(guards.begin(), guards.end(), this), guards.end());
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
    // Later signals stay blocked and pending: they change nothing. A
    // socket that a guarded call opens after the request is shut too.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ShutNewSockets();
    }
    if (overdue) {
      // The line may wait on a disk that hangs; the end does not wait for it.
      try {
        std::thread([signal] {
          std::this_thread::sleep_for(OverdueLineTime);
          EndProcessNow(128 + signal);
        }).detach();
      } catch (...) {
      }
      overdue(signal);
    }
    EndProcessNow(128 + signal);
  }).detach();
}

}  // namespace lumbro
