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
  ChildProcess(const std::string& program, const std::vector<std::string>& argv,
               const std::vector<std::string>& extraEnv = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void Kill();  // kills and reaps; idempotent

 private:
  pid_t pid_ = -1;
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
// number of seconds.
bool WaitUntil(const std::function<bool()>& ready, int seconds = 10);

}  // namespace lumbro::test
