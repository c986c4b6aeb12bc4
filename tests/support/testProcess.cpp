/*
 * Starts a program in a forked child and keeps its pid, its wait status and whether it was reaped,
 * so Kill, Ended, Signal and EndsCleanly reap it at most once and the destructor kills what still
 * runs. ExclusiveTestLock holds an flock on a file under /tmp for as long as it lives. WaitUntil
 * polls a condition every 10 ms.
 */
#include "tests/support/testProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace lumbro::test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& argv,
                           const std::vector<std::string>& extraEnv)
    : ChildProcess(program, argv, extraEnv, Options{}) {}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& argv,
                           const std::vector<std::string>& extraEnv, const Options& options) {
  // Everything the child needs is built before the fork: after it, only
  // calls that are safe in a forked child of a threaded process.
  std::vector<std::string> env(extraEnv);
  const pid_t parent = ::getpid();
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // args and envp point into argv and env, which stay alive in the child's copy of memory until
  // execve.
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("cannot start " + program);
  if (pid_ == 0) {
    // The child never outlives the test: a test process that crashes or is
    // ended by ctest's time limit takes its programs with it, so none runs
    // on with the test's output pipe open (ctest waits for that pipe).
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(125);
    if (options.fileSizeLimit > 0) {
      const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::signal(SIGXFSZ, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, options.ignoreHangUp ? SIG_IGN : SIG_DFL);
    if (!options.stderrPath.empty()) {
      const int fd = ::open(options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(126);
    }
    ::execve(program.c_str(), args.data(), envp.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() { Kill(); }

void ChildProcess::Kill() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status_, 0);
  reaped_ = true;
}

bool ChildProcess::Ended() {
  if (pid_ <= 0) return true;
  // WNOHANG makes waitpid return 0 while the child still runs, so this never blocks.
  if (!reaped_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return reaped_;
}

void ChildProcess::Signal(int signal) {
  if (!Ended()) ::kill(pid_, signal);
}

bool ChildProcess::EndsCleanly(int seconds, std::string& how) {
  if (!WaitUntil([&] { return Ended(); }, seconds)) {
    Kill();
    how = "did not end within " + std::to_string(seconds) + " s";
    return false;
  }
  if (WIFSIGNALED(status_)) how = "ended by signal " + std::to_string(WTERMSIG(status_));
  if (WIFEXITED(status_)) how = "exit status " + std::to_string(WEXITSTATUS(status_));
  return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

ExclusiveTestLock::ExclusiveTestLock(const std::string& name) {
  // O_CLOEXEC keeps the descriptor, and with it the lock, out of programs started while it is
  // held. When open fails, no lock is taken.
  fd_ = ::open(("/tmp/lumbro-test-" + name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ >= 0) ::flock(fd_, LOCK_EX);
}

ExclusiveTestLock::~ExclusiveTestLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool WaitUntil(const std::function<bool()>& ready, int seconds) {
  // For seconds = 2: 200 polls 10 ms apart, then one last check.
  for (int i = 0; i < seconds * 100; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ready();
}

}  // namespace lumbro::test
