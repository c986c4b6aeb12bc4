// A scripted POP3 server on 127.0.0.2:110 for the faults that Dovecot
// cannot be made to produce (a dropped connection, a server that trickles),
// and the lock that the mailbox tests take turns with.
#pragma once

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/SocketStream.h>
#include <Poco/Net/StreamSocket.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumbro::test {

// The mailbox tests share one Dovecot account and the scripted server's
// address, so test processes that ctest runs side by side take turns (a
// file lock that the kernel releases when a process ends).
class TMailboxLock {
 public:
  TMailboxLock() {
    const auto path = std::filesystem::temp_directory_path() / "lumbro-mailbox-tests.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~TMailboxLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  TMailboxLock(const TMailboxLock&) = delete;
  TMailboxLock& operator=(const TMailboxLock&) = delete;

 private:
  int fd_ = -1;
};

// Serves one POP3 session on 127.0.0.2:110 (the mailbox's port is fixed and
// Dovecot holds port 110 of an address of its own). Messages are numbered
// from 1.
class ScriptedPop3Server {
 public:
  struct Script {
    std::vector<std::string> messages;  // raw, LF line ends
    std::string dropOn;                 // command at which the connection breaks off
    std::string passReply = "+OK logged in";
    std::string trickleOn;              // command whose answer goes out one byte each trickleMs
    int trickleMs = 200;
  };

  explicit ScriptedPop3Server(Script script) : script_(std::move(script)) {
    socket_ = Poco::Net::ServerSocket(Poco::Net::SocketAddress("127.0.0.2", 110), 4);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedPop3Server() {
    stop_ = true;
    thread_.join();
  }

  std::vector<std::string> Commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }
  // Waits until the command came in.
  void WaitFor(const std::string& command) const {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& c : commands_) {
          if (c == command) return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  void Run() {
    while (!stop_) {
      try {
        if (!socket_.poll(Poco::Timespan(0, 50000), Poco::Net::Socket::SELECT_READ)) continue;
        Poco::Net::StreamSocket conn = socket_.acceptConnection();
        try {
          Serve(conn);
        } catch (...) {
          // The client went away.
        }
        conn.close();
      } catch (...) {
        return;
      }
    }
  }

  // Sends text one byte each trickleMs, until the server stops.
  void Trickle(Poco::Net::StreamSocket& conn, const std::string& text) {
    for (const char c : text) {
      for (int waited = 0; waited < script_.trickleMs; waited += 10) {
        if (stop_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      conn.sendBytes(&c, 1);
    }
  }

  // The message as sent: CR LF line ends, a "." doubled at a line's start.
  static std::string Crlf(const std::string& text) {
    std::string out;
    bool lineStart = true;
    for (char c : text) {
      if (lineStart && c == '.') out += '.';
      if (c == '\n') out += '\r';
      out += c;
      lineStart = c == '\n';
    }
    return out;
  }

  void Serve(Poco::Net::StreamSocket& conn) {
    Poco::Net::SocketStream io(conn);
    io << "+OK scripted POP3 ready\r\n" << std::flush;
    std::string line;
    while (std::getline(io, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(line);
      }
      const std::string cmd = line.substr(0, line.find(' '));
      const int arg = line.find(' ') == std::string::npos ? 0 : std::atoi(line.c_str() + line.find(' ') + 1);
      const bool valid = arg >= 1 && arg <= static_cast<int>(script_.messages.size());
      const bool drop = line == script_.dropOn;
      if (drop && cmd != "RETR") return;
      if (cmd == "USER") {
        io << "+OK\r\n";
      } else if (cmd == "PASS") {
        io << script_.passReply << "\r\n";
      } else if (cmd == "STAT") {
        io << "+OK " << script_.messages.size() << " 1000\r\n";
      } else if (cmd == "RETR" && valid) {
        const std::string text = Crlf(script_.messages[arg - 1]);
        if (drop) {
          io << "+OK message follows\r\n" << text.substr(0, text.size() / 2) << std::flush;
          return;  // the connection breaks off in the middle of the message
        }
        // The end mark stands on a line of its own.
        const bool ended = text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
        io << "+OK message follows\r\n";
        if (line == script_.trickleOn) {
          io << std::flush;
          Trickle(conn, text + (ended ? "" : "\r\n") + ".\r\n");
          if (stop_) return;
        } else {
          io << text << (ended ? "" : "\r\n") << ".\r\n";
        }
      } else if (cmd == "UIDL" && valid) {
        io << "+OK " << arg << " uid-" << arg << "\r\n";
      } else if (cmd == "DELE" && valid) {
        io << "+OK deleted\r\n";
      } else if (cmd == "QUIT") {
        io << "+OK bye\r\n" << std::flush;
        return;
      } else {
        io << "-ERR unknown command\r\n";
      }
      io << std::flush;
    }
  }

  TMailboxLock lock_;
  Script script_;
  Poco::Net::ServerSocket socket_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
};

}  // namespace lumbro::test
