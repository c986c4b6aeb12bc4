// Stop requests: SIGINT, SIGTERM, SIGHUP (the terminal that started the
// program closed) or a call ask the program to end; the work ends at its
// next safe point and the window closes in order.
//
// No signal handler runs for these three signals: they are blocked in every
// thread and taken by a thread of their own. A library that installs its own
// handlers (the embedded database engine shuts itself down from them, and a
// detach that then runs beside its shutdown never returns) therefore never
// sees them. The stop is a flag and a descriptor that turns readable, so a
// blocking wait can poll it beside its socket.
#pragma once

#include <set>
#include <stdexcept>

namespace lumbro {

// Raised at a safe point of the work once a stop was requested.
class EStopRequested : public std::runtime_error {
 public:
  EStopRequested() : std::runtime_error("Stop requested") {}
};

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, and so in every
// thread started after it: call it first in main, before any other thread
// exists. A SIGHUP that the program was started to ignore (nohup) stays
// ignored.
// Starts the thread that takes them; each one requests a stop. When the
// process still runs graceMs after the first, overdue() runs (when given;
// it has 200 ms) and the process ends at once with exit status 128 + the
// signal's number, running no exit handler.
void InstallStopSignals(int graceMs, void (*overdue)(int signal));

void RequestStop() noexcept;
bool StopRequested() noexcept;
// Raises EStopRequested when a stop was requested.
void CheckStop();
// Readable once a stop was requested (never read from; for poll and the
// event loop).
int StopEventFd() noexcept;
// Forgets a stop request (tests that request one in process).
void ClearStopRequest() noexcept;

// While one lives, a stop shuts down the sockets that the process opened
// since it was made, so that a call waiting on one of them for a server
// that never answers returns with an error: a database attach inside the
// client library, whose sockets and waits the program cannot reach
// otherwise. A stop shuts them when it is requested and again every few
// milliseconds of its grace time (a socket opened just after the request).
// Made around one such call; the caller turns the call's error into
// EStopRequested when a stop was requested.
class TStopShutsNewSockets {
 public:
  TStopShutsNewSockets();
  ~TStopShutsNewSockets();
  TStopShutsNewSockets(const TStopShutsNewSockets&) = delete;
  TStopShutsNewSockets& operator=(const TStopShutsNewSockets&) = delete;

  // The sockets (their inodes) that were open when it was made.
  const std::set<unsigned long>& Before() const { return before_; }

 private:
  std::set<unsigned long> before_;
};

}  // namespace lumbro
