/*
 * Reads the test services' settings from LUMBRO_TEST_* variables once per process, probes each
 * with a TCP connect, and records in available or missing whether a test may use it. The POP3
 * helpers work on the account's maildir directly, with no server call: they empty it, drop
 * messages into it through tmp and new, count them and delete them. TempDir gives a test its own
 * folder under the system temp path.
 */
#include "tests/support/testServices.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>

#include "tests/support/testUtil.h"

namespace fs = std::filesystem;

namespace lumbro::test {

namespace {

// An unset variable and an empty one both give "".
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// A port from the environment; the standard one when the variable is not set
// (a server of the developer's own), 0 when it is not a port.
int PortFromEnv(const char* name, int standard) {
  const std::string text = Env(name);
  if (text.empty()) return standard;
  int port = 0;
  for (char c : text) {
    // The bound is checked before each digit is added, so port never gets past six digits: "70000"
    // ends at 70000 and fails the final check, while "700000" stops at its sixth digit. Any
    // non-digit, a sign included, gives 0.
    if (c < '0' || c > '9' || port > 65535) return 0;
    port = port * 10 + (c - '0');
  }
  return port <= 65535 ? port : 0;
}

}  // namespace

bool IsCI() { return Env("CI") == "true"; }

bool TcpReachable(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return false;
  bool ok = false;
  // IPv4 only; the first address that accepts a connection ends the loop, and each socket is
  // closed at once.
  for (addrinfo* p = res; p && !ok; p = p->ai_next) {
    int fd = ::socket(p->ai_family, p->ai_socktype, p->ai_protocol);
    if (fd < 0) continue;
    ok = ::connect(fd, p->ai_addr, p->ai_addrlen) == 0;
    ::close(fd);
  }
  freeaddrinfo(res);
  return ok;
}

std::string FirebirdService::DatabasePath(const std::string& name) const {
  return host + ":" + dir + "/" + name;
}

const FirebirdService& Firebird() {
  static const FirebirdService svc = [] {
    FirebirdService s;
    s.address = Env("LUMBRO_TEST_FB_HOST");
    s.port = PortFromEnv("LUMBRO_TEST_FB_PORT", 3050);
    s.host = s.port == 3050 ? s.address : s.address + "/" + std::to_string(s.port);
    s.user = Env("LUMBRO_TEST_FB_USER");
    s.password = Env("LUMBRO_TEST_FB_PASSWORD");
    s.dir = Env("LUMBRO_TEST_FB_DIR");
    if (s.address.empty() || s.dir.empty()) {
      s.missing = "LUMBRO_TEST_FB_* not set (start scripts/services.sh)";
    } else if (s.port == 0) {
      s.missing = "LUMBRO_TEST_FB_PORT is not a port";
    } else if (!TcpReachable(s.address, s.port)) {
      s.missing = "no Firebird server on " + s.address + ":" + std::to_string(s.port);
    } else {
      s.available = true;
    }
    return s;
  }();
  return svc;
}

const Pop3Service& Pop3() {
  static const Pop3Service svc = [] {
    Pop3Service s;
    s.host = Env("LUMBRO_TEST_POP3_HOST");
    s.port = PortFromEnv("LUMBRO_TEST_POP3_PORT", 110);
    s.user = Env("LUMBRO_TEST_POP3_USER");
    s.password = Env("LUMBRO_TEST_POP3_PASSWORD");
    s.maildir = Env("LUMBRO_TEST_MAILDIR");
    if (s.host.empty() || s.maildir.empty()) {
      s.missing = "LUMBRO_TEST_POP3_* not set (start scripts/services.sh)";
    } else if (s.port == 0) {
      s.missing = "LUMBRO_TEST_POP3_PORT is not a port";
    } else if (!TcpReachable(s.host, s.port)) {
      s.missing = "no POP3 server on " + s.host + ":" + std::to_string(s.port);
    } else if (!fs::is_directory(s.maildir / "new")) {
      s.missing = "maildir " + s.maildir.string() + " missing";
    } else {
      s.available = true;
    }
    return s;
  }();
  return svc;
}

void ClearMailbox(const Pop3Service& svc) {
  for (const char* sub : {"new", "cur", "tmp"}) {
    std::error_code ec;
    // The error_code overloads turn a missing folder or file into a no-op instead of an exception.
    for (const auto& e : fs::directory_iterator(svc.maildir / sub, ec)) fs::remove(e.path(), ec);
  }
  // Dovecot's index and uid list would otherwise remember removed mails.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(svc.maildir, ec)) {
    const std::string name = e.path().filename().string();
    // rfind at position 0 matches the names that start with "dovecot".
    if (name.rfind("dovecot", 0) == 0) fs::remove_all(e.path(), ec);
  }
}

void SeedMail(const Pop3Service& svc, const std::string& rawMessage) {
  static std::atomic<unsigned> counter{0};
  // The maildir's owner and group, handed to the seeded file below.
  struct stat st{};
  ::stat(svc.maildir.c_str(), &st);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const long long usec = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  // Maildir names sort by time first, which gives the server order.
  char name[128];
  // usec orders the names, counter keeps two names made in one microsecond apart, and the pid
  // keeps test processes apart.
  std::snprintf(name, sizeof name, "%lld.M%uP%d.lumbrotest", usec, counter++, static_cast<int>(::getpid()));
  const fs::path tmp = svc.maildir / "tmp" / name;
  {
    std::ofstream out(tmp, std::ios::binary);
    std::string text;
    // Only a CR directly before an LF is dropped; a lone CR stays.
    for (size_t i = 0; i < rawMessage.size(); ++i) {
      // Maildir files hold LF line ends; the server sends CR LF.
      if (rawMessage[i] == '\r' && i + 1 < rawMessage.size() && rawMessage[i + 1] == '\n') continue;
      text += rawMessage[i];
    }
    out << text;
  }
  ::chmod(tmp.c_str(), 0666);
  if (::chown(tmp.c_str(), st.st_uid, st.st_gid) != 0) {
    // Not root: the file stays ours, which is fine when we own the maildir.
  }
  // The file is written in tmp and then renamed into new, so it shows up in new only when
  // complete.
  fs::rename(tmp, svc.maildir / "new" / name);
}

int MailboxCount(const Pop3Service& svc) {
  int n = 0;
  for (const char* sub : {"new", "cur"}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(svc.maildir / sub, ec)) {
      // tmp is not counted: files there are still being written.
      if (e.is_regular_file()) ++n;
    }
  }
  return n;
}

int RemoveMail(const Pop3Service& svc, const std::string& containing) {
  int n = 0;
  for (const char* sub : {"new", "cur"}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(svc.maildir / sub, ec)) {
      if (!e.is_regular_file()) continue;
      const std::string text = ReadFile(e.path());
      // Counts only the files that were actually removed.
      if (text.find(containing) != std::string::npos && fs::remove(e.path(), ec)) ++n;
    }
  }
  return n;
}

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    path_ = fs::temp_directory_path() / ("lumbro-test-" + std::to_string(rd()));
    // create_directory returns false for a name that already exists, so another random name is
    // tried.
    if (fs::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a folder that is already gone from throwing in the destructor.
  fs::remove_all(path_, ec);
}

}  // namespace lumbro::test
