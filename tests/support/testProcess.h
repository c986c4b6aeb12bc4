// A child process for tests that look at the process list: started with the
// given program, arguments (argv[0] included) and extra environment entries,
// killed and reaped with the object.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace lumbro::test {

class ChildProcess {
 public:
  // How the child starts: its standard error appended to a file, a cap on
  // the size of every file it writes (0: none), and SIGHUP ignored as nohup
  // starts a program (else every stop signal has its default action,
  // whatever the test was started with).
  struct Options {
    std::string stderrPath;
    unsigned long fileSizeLimit = 0;
    bool ignoreHangUp = false;
  };

  ChildProcess(const std::string& program, const std::vector<std::string>& argv,
               const std::vector<std::string>& extraEnv = {});
  ChildProcess(const std::string& program, const std::vector<std::string>& argv,
               const std::vector<std::string>& extraEnv, const Options& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void Kill();  // kills and reaps; idempotent
  // True once the child has ended (it is reaped then).
  bool Ended();
  // Sends a signal unless the child has ended.
  void Signal(int signal);
  // Waits at most seconds for the child to end, killing it when it does
  // not; true when it ended by itself with exit status 0. how says what
  // happened.
  bool EndsCleanly(int seconds, std::string& how);

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

// Serialises tests that start or must not see a given program (a process
// named zpkagent.exe, say) across test processes that ctest runs in parallel.
class ExclusiveTestLock {
 public:
  explicit ExclusiveTestLock(const std::string& name);
  ~ExclusiveTestLock();
  ExclusiveTestLock(const ExclusiveTestLock&) = delete;
  ExclusiveTestLock& operator=(const ExclusiveTestLock&) = delete;

 private:
  int fd_ = -1;
};

// Polls until ready() holds; false when it did not within about the given
// number of seconds. The default waits for what a busy machine may take
// long to do (a process to start, a program to reach a point): it returns
// as soon as ready() holds, so a generous bound costs nothing.
bool WaitUntil(const std::function<bool()>& ready, int seconds = 120);

}  // namespace lumbro::test
