// Access to the real services that tests run against (Firebird, Dovecot),
// plus small fixtures shared by test folders.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace lumbro::test {

bool IsCI();

struct FirebirdService {
  bool available = false;
  std::string missing;    // why it is not available
  // The server as a connection string names it: "127.0.0.1/<port>", or
  // only the address for the standard port 3050.
  std::string host;
  std::string address;    // "127.0.0.1"
  int port = 3050;
  std::string user;       // "SYSDBA"
  std::string password;
  std::string dir;        // folder the server may create databases in
  // "host:dir/name" for a database in the server's test folder.
  std::string DatabasePath(const std::string& name) const;
};

struct Pop3Service {
  bool available = false;
  std::string missing;
  std::string host;
  int port = 110;
  std::string user;
  std::string password;
  std::filesystem::path maildir;  // the account's maildir
};

const FirebirdService& Firebird();
const Pop3Service& Pop3();

// Mailbox seeding: the tests own the account's maildir.
void ClearMailbox(const Pop3Service& svc);
// Drops one raw RFC 5322 message (CR LF or LF line ends) into the maildir's
// "new" folder. Messages seeded one after the other keep that order on the
// server.
void SeedMail(const Pop3Service& svc, const std::string& rawMessage);
// Number of messages currently in the maildir (new + cur).
int MailboxCount(const Pop3Service& svc);
// Removes the messages whose raw text contains the given text, as another
// client deleting them would; returns how many were removed.
int RemoveMail(const Pop3Service& svc, const std::string& containing);

// A fresh temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

bool TcpReachable(const std::string& host, int port);

}  // namespace lumbro::test

// Under CI=true a missing service fails the test; elsewhere it skips.
#define LUMBRO_REQUIRE_SERVICE(svc)                                   \
  do {                                                                \
    if (!(svc).available) {                                           \
      if (::lumbro::test::IsCI()) {                                   \
        FAIL() << "service missing under CI: " << (svc).missing;      \
      } else {                                                        \
        GTEST_SKIP() << "service missing: " << (svc).missing;         \
      }                                                               \
    }                                                                 \
  } while (0)

#define LUMBRO_REQUIRE_FIREBIRD() LUMBRO_REQUIRE_SERVICE(::lumbro::test::Firebird())
#define LUMBRO_REQUIRE_POP3() LUMBRO_REQUIRE_SERVICE(::lumbro::test::Pop3())
