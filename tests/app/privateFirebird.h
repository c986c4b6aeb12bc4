// A Firebird server of the test's own: started by scripts/services.sh in a
// state folder of its own (its own port, configuration, security database
// and data folder), so that a test may stop, restart or pause it while the
// shared server of the other tests runs on untouched.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/testProcess.h"
#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"

namespace lumbro::test {

class PrivateFirebird {
 public:
  PrivateFirebird() {
    std::filesystem::permissions(state_.path(), std::filesystem::perms(0755));
    output_ = Services("start", "");
    std::istringstream lines(output_);
    for (std::string line; std::getline(lines, line);) {
      const auto take = [&](const std::string& name, std::string& value) {
        const std::string prefix = "export " + name + "=";
        if (line.rfind(prefix, 0) == 0) value = Unquote(line.substr(prefix.size()));
      };
      std::string port;
      take("LUMBRO_TEST_FB_PORT", port);
      if (!port.empty()) service_.port = std::stoi(port);
      take("LUMBRO_TEST_FB_PASSWORD", service_.password);
      take("LUMBRO_TEST_FB_DIR", service_.dir);
    }
    service_.address = "127.0.0.1";
    service_.user = "SYSDBA";
    service_.host = service_.address + "/" + std::to_string(service_.port);
    service_.available = !service_.dir.empty() && !service_.password.empty() && service_.port > 0 &&
                         TcpReachable(service_.address, service_.port);
    if (!service_.available) service_.missing = "the test's own Firebird server did not start: " + output_;
  }
  ~PrivateFirebird() {
    Resume();
    Services("stop", "");
  }
  PrivateFirebird(const PrivateFirebird&) = delete;
  PrivateFirebird& operator=(const PrivateFirebird&) = delete;

  const FirebirdService& Service() const { return service_; }

  // Stops the server (its attachments are cut off) and starts it again on
  // the same port; "" when it answers again, else what the script said.
  std::string Restart() {
    Resume();
    Services("stop", "");
    return StartAgain();
  }

  // Ends the server at once, as a crash or a machine going down would;
  // false when it was not running or did not go.
  bool Kill() {
    const pid_t pid = Pid();
    if (pid <= 0 || ::kill(pid, SIGKILL) != 0) return false;
    return WaitUntil([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid) + "/exe"); }, 60);
  }

  // Starts the server again on its port (after Kill); "" when it answers
  // again, else what the script said.
  std::string StartAgain() {
    const std::string out = Services("start", std::to_string(service_.port));
    return TcpReachable(service_.address, service_.port) ? "" : out;
  }

  // The server stops answering (its process paused), and answers again.
  void Pause() { SignalServer(SIGSTOP); }
  void Resume() { SignalServer(SIGCONT); }

 private:
  // Signals the server's process, when its pid file names one.
  void SignalServer(int signal) const {
    if (const pid_t pid = Pid(); pid > 0) ::kill(pid, signal);
  }

  pid_t Pid() const {
    const std::string text = ReadFile(state_.path() / "firebird" / "server.pid");
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
  }

  static std::string Unquote(std::string value) {
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
    return value;
  }

  // Runs the services script on the firebird service of the state folder;
  // its output and error output.
  std::string Services(const std::string& command, const std::string& port) const {
    const std::string line = "LUMBRO_SERVICES_DIR='" + state_.path().string() + "' " +
                             (port.empty() ? std::string() : "LUMBRO_FB_PORT=" + port + " ") + "bash '" +
                             LUMBRO_SOURCE_DIR "/scripts/services.sh' " + command + " firebird 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(line.c_str(), "r")) {
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
      const int status = ::pclose(pipe);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "\n(" + command + " failed)";
    }
    return out;
  }

  TempDir state_;
  FirebirdService service_;
  std::string output_;
};

}  // namespace lumbro::test
