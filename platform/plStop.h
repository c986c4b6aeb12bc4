// Stop requests: SIGINT, SIGTERM or a call ask the program to end; the work
// ends at its next safe point and the window closes in order.
//
// No signal handler runs for these two signals: they are blocked in every
// thread and taken by a thread of their own. A library that installs its own
// handlers (the embedded database engine shuts itself down from them, and a
// detach that then runs beside its shutdown never returns) therefore never
// sees them. The stop is a flag and a descriptor that turns readable, so a
// blocking wait can poll it beside its socket.
#pragma once

#include <stdexcept>

namespace lumbro {

// Raised at a safe point of the work once a stop was requested.
class EStopRequested : public std::runtime_error {
 public:
  EStopRequested() : std::runtime_error("Stop requested") {}
};

// Blocks SIGINT and SIGTERM in the calling thread, and so in every thread
// started after it: call it first in main, before any other thread exists.
// Starts the thread that takes them; each one requests a stop. When the
// process still runs graceMs after the first, overdue() runs (when given)
// and the process ends at once with exit status 128 + the signal's number.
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

}  // namespace lumbro
