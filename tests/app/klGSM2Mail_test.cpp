// The POP3 mailbox against the real Dovecot on loopback, plus a scripted
// POP3 server for faults that Dovecot cannot be made to produce.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/klCycle.h"
#include "app/klGSM2Mail.h"
#include "app/decoder/klLogList.h"
#include "app/klSettings.h"
#include "app/utTCPIP.h"
#include "rtl/rtlText.h"
#include "tests/app/scriptedPop3.h"
#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"
#include "platform/plStop.h"

namespace lumbro {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using test::ScriptedPop3Server;
using test::TMailboxLock;

// ------------------------------------------------------------- name helpers

TEST(IsIPAddress, DottedAddressWalk) {
  // One row per address text: the text given to IsIPAddress and the answer it must give.
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"10.0.0.1", true},      {"127.0.0.1", true},     {"255.255.255.255", true},
      {"0.0.0.0", true},       {"010.1.1.1", true},     {"1.2.3.255", true},
      {"1.2.3", false},        {"1.2.3.4.5", false},    {"1..3.4", false},
      {"256.1.1.1", false},    {"1.2.3.1000", false},   {"1.2.3.", false},
      {"1.2.3.256", false},    {".1.2.3", false},       {"", false},
      {"1.2.3.4 ", false},     {"a.b.c.d", false},      {"1.2.3.-4", false},
      {"1234.1.1.1", false},   {"0001.1.1.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsIPAddress(c.text), c.expected) << '"' << c.text << '"';
}

// Dotted addresses come back unchanged, names are resolved, and a name that cannot be resolved
// gives the empty string rather than an error.
TEST(GetIPAddress, ResolvesNamesAndDottedAddresses) {
  EXPECT_EQ(GetIPAddress("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(GetIPAddress("10.1.2.3"), "10.1.2.3");
  // The loopback name is expected to resolve to its IPv4 address, not to an IPv6 one.
  EXPECT_EQ(GetIPAddress("localhost"), "127.0.0.1");
  // An empty label is refused by the resolver before any query goes out.
  EXPECT_EQ(GetIPAddress("nosuchhost..invalid"), "");
  // An empty name is answered with an empty address, the same as an unresolvable one.
  EXPECT_EQ(GetIPAddress(""), "");
}

// ---------------------------------------------------------------- fixtures

// Settings over a temporary INI file, with an in-memory shared log.
class MailSettings {
 public:
  // Writes a fresh [Mail] section and then loads TSettings from it. moreMailKeys is appended
  // verbatim after the four standard keys, so each key in it must end with a newline.
  MailSettings(const std::string& server, const std::string& user, const std::string& password,
               bool deleteImported = true, const std::string& moreMailKeys = "")
      : ini_(dir_.path() / "lumbro.ini") {
    // ini_ can be used here because dir_ is declared before ini_ and so is initialised first;
    // swapping their declarations would build the path from a temporary directory that does not
    // exist yet.
    std::ofstream out(ini_);
    out << "[Mail]\n"
        << "POP3 Server=" << server << "\n"
        << "Username=" << user << "\n"
        << "Password=" << password << "\n"
        << "DeleteImportedEMail=" << (deleteImported ? "Yes" : "No") << "\n"
        << moreMailKeys;
    // Closing flushes the file, so TSettings reads the whole section rather than a partly written
    // one.
    out.close();
    settings = std::make_unique<TSettings>(ini_.string());
    // The settings log into this object's own list; log is declared first, so it outlives settings
    // when the object is destroyed.
    settings->fLoggList = &log;
  }

  std::vector<std::string> Lines() const { return log.Lines(); }

  // Every line the mailbox logs through these settings ends up here, in order.
  TMemoryLogList log;
  std::unique_ptr<TSettings> settings;

 private:
  test::TempDir dir_;
  std::filesystem::path ini_;
};

// Builds a raw message with bare LF line endings: the fixed headers, then extraHeaders (each of
// which must end with a newline), then the blank line and the body.
std::string RawMail(const std::string& from, const std::string& subject, const std::string& msgId,
                    const std::string& body, const std::string& extraHeaders = "") {
  return "From: " + from + "\nTo: lumbro@localhost\nSubject: " + subject + "\nMessage-ID: " + msgId +
         "\nDate: Thu, 07 Mar 2024 09:05:01 +0000\nMIME-Version: 1.0\n" + extraHeaders + "\n" + body;
}

// Collects the subjects in list order, which is the order in which the mails were fetched.
std::vector<std::string> Subjects(const T_GSM2MailBox& box) {
  std::vector<std::string> s;
  for (int i = 0; i < box.fMailList.Count(); ++i) s.push_back(box.Mail(i).fSubject);
  return s;
}

class Pop3MailBox : public ::testing::Test {
 protected:
  // As a member it is constructed before SetUp and destroyed after TearDown, so it spans both
  // clearings of the shared mailbox.
  TMailboxLock lock_;

  void SetUp() override {
    LUMBRO_REQUIRE_POP3();
    test::ClearMailbox(test::Pop3());
  }
  void TearDown() override {
    // gtest runs TearDown even when SetUp did not get through, so the mailbox is cleared only when
    // the server is actually there.
    if (test::Pop3().available) test::ClearMailbox(test::Pop3());
  }

  // A fresh settings object per call, so every mailbox built from it logs into its own list.
  static std::unique_ptr<MailSettings> AccountSettings(bool deleteImported = true) {
    const auto& pop = test::Pop3();
    return std::make_unique<MailSettings>(pop.host, pop.user, pop.password, deleteImported);
  }

  static void SeedSubjects(std::initializer_list<const char*> subjects) {
    for (const char* subject : subjects) {
      test::SeedMail(test::Pop3(),
                     RawMail("gsm2@unit.example", subject, std::string("<") + subject + "@x>", "body\n"));
    }
  }

  // A mailbox that fetched one seeded mail per subject.
  struct Fetched {
    // s is declared before box so that box is constructed with settings that already exist, and
    // destroyed before they go away.
    std::unique_ptr<MailSettings> s = AccountSettings();
    T_GSM2MailBox box{*s->settings};
  };
  static std::unique_ptr<Fetched> SeedAndFetch(std::initializer_list<const char*> subjects) {
    SeedSubjects(subjects);
    auto f = std::make_unique<Fetched>();
    f->box.getMail();
    // The fetch lines are dropped, so a test sees only what its own later calls log.
    f->s->log.Clear();
    return f;
  }

  // The subjects on the server now, through a fresh mailbox.
  static std::vector<std::string> SubjectsOnServer() {
    // A separate mailbox opens a new session, so it shows the server's state after the earlier
    // session has ended.
    auto s = AccountSettings();
    T_GSM2MailBox box(*s->settings);
    box.getMail();
    return Subjects(box);
  }
};

// ------------------------------------------------------------ with Dovecot

TEST_F(Pop3MailBox, FetchesEveryMailInServerOrder) {
  const auto& pop = test::Pop3();
  test::SeedMail(pop, RawMail("GSM-2 <gsm2@unit.example>", "Job 4711", "<m1@unit.example>",
                              "#DATA\n.dot line\nline three\n"));
  // This mail's body is Base64 encoded and the next one's is quoted-printable; both must come back
  // decoded.
  test::SeedMail(pop, RawMail("arc1@unit.example", "Job 815", "<m2@unit.example>",
                              "SGVsbG8gR1NNLTIKc2Vjb25kIGxpbmUK\n",
                              "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n"));
  test::SeedMail(pop, RawMail("gsm2@unit.example", "Job 42", "<m3@unit.example>",
                              "caf=C3=A9 =3D 1=\n continued\n",
                              "Content-Type: text/plain; charset=utf-8\n"
                              "Content-Transfer-Encoding: quoted-printable\n"));
  auto s = AccountSettings();
  T_GSM2MailBox box(*s->settings);
  box.getMail();

  // On success the log holds the resolved address, the connection lines, the mail count, and one
  // Fetching/Received pair per mail.
  EXPECT_THAT(s->Lines(), ElementsAre("IPAddress=[" + pop.host + "]", "Connecting to " + pop.host + " ...",
                                      "Connected.", "Number of mails on server:3", "Fetching mail no. 1", "Received",
                                      "Fetching mail no. 2", "Received", "Fetching mail no. 3", "Received"));
  ASSERT_EQ(box.fMailList.Count(), 3);
  struct Expected {
    const char* from;
    const char* subject;
    const char* msgId;
    const char* body;
  };
  // Bodies come back with CRLF line endings. The line that starts with a dot arrives unchanged,
  // the Base64 body is decoded, and the quoted-printable soft break joins its two lines into one.
  const Expected expected[] = {
      {"GSM-2 <gsm2@unit.example>", "Job 4711", "<m1@unit.example>", "#DATA\r\n.dot line\r\nline three\r\n"},
      {"arc1@unit.example", "Job 815", "<m2@unit.example>", "Hello GSM-2\r\nsecond line\r\n"},
      {"gsm2@unit.example", "Job 42", "<m3@unit.example>", "caf\xC3\xA9 = 1 continued\r\n"},
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const T_GSM2Mail& m = box.Mail(i);
    // The list's string at each position holds the server's message number for that mail, as text.
    EXPECT_EQ(box.fMailList.Strings(i), std::to_string(i + 1));
    EXPECT_EQ(m.fIndexNr, i + 1);
    EXPECT_EQ(m.fFrom, expected[i].from);
    EXPECT_EQ(m.fSubject, expected[i].subject);
    EXPECT_EQ(m.fMsgId, expected[i].msgId);
    EXPECT_EQ(m.fBody, expected[i].body);
    // fMsgUID starts with the message number and a blank, followed by a non-empty unique id.
    EXPECT_THAT(m.fMsgUID, StartsWith(std::to_string(i + 1) + " "));
    EXPECT_GT(m.fMsgUID.size(), 2u);
    EXPECT_FALSE(m.fIsImported);
    EXPECT_EQ(m.fInsertedValues, 0);
    EXPECT_EQ(m.fDuplicates, 0);
  }
  // With single-digit numbers, substr(2) is the id part alone, and it must differ from one mail to
  // the next.
  EXPECT_NE(box.Mail(0).fMsgUID.substr(2), box.Mail(1).fMsgUID.substr(2));
  // Fetching removes nothing.
  EXPECT_EQ(test::MailboxCount(pop), 3);
}

TEST_F(Pop3MailBox, EmptyMailboxGivesEmptyList) {
  auto s = AccountSettings();
  T_GSM2MailBox box(*s->settings);
  box.getMail();
  EXPECT_EQ(box.fMailList.Count(), 0);
  const std::string& host = test::Pop3().host;
  EXPECT_THAT(s->Lines(), ElementsAre("IPAddress=[" + host + "]", "Connecting to " + host + " ...", "Connected.",
                                      "Number of mails on server:0"));
}

// Only mails flagged as imported are deleted; a mail that arrived after the fetch keeps its place
// and is left alone.
TEST_F(Pop3MailBox, DeletesOnlyImportedMailsAndLeavesNewArrivals) {
  auto f = SeedAndFetch({"first", "second", "third"});
  ASSERT_EQ(f->box.fMailList.Count(), 3);
  f->box.Mail(0).fIsImported = true;
  f->box.Mail(1).fIsImported = true;
  // A mail that arrives between fetching and deleting.
  SeedSubjects({"late"});

  // Mails 1 and 2 are deleted; "late" is message 4 on the server and was never in the list.
  f->box.DeleteImportedMailsFromServer();
  EXPECT_THAT(f->s->Lines(), ElementsAre("Deleting mail 1", "Deleting mail 2"));
  EXPECT_THAT(SubjectsOnServer(), ElementsAre("third", "late"));
}

TEST_F(Pop3MailBox, KeepsMailsWhoseNumbersChangedSinceTheFetch) {
  auto f = SeedAndFetch({"first", "second", "third"});
  ASSERT_EQ(f->box.fMailList.Count(), 3);
  f->box.Mail(0).fIsImported = true;
  f->box.Mail(2).fIsImported = true;
  // Another client removes the first mail: number 1 now names "second",
  // and there is no number 3.
  ASSERT_EQ(test::RemoveMail(test::Pop3(), "Subject: first\n"), 1);

  // Before deleting, the box checks that each number still names the mail fetched under it, and
  // skips and logs any that does not. Here number 1 now names "second" and number 3 no longer
  // exists, so nothing is deleted.
  f->box.DeleteImportedMailsFromServer();
  EXPECT_THAT(f->s->Lines(), ElementsAre("Mail 1 is no longer the fetched mail, not deleted",
                                      "Mail 3 is no longer the fetched mail, not deleted"));
  EXPECT_THAT(SubjectsOnServer(), ElementsAre("second", "third"));
}

TEST_F(Pop3MailBox, WrongPasswordLogsErrorAndFetchesNothing) {
  const auto& pop = test::Pop3();
  test::SeedMail(pop, RawMail("gsm2@unit.example", "Job 1", "<a@x>", "body\n"));
  const std::string wrong = "not-" + pop.password;
  // The password is changed but kept non-empty, so the check below for it in the log has something
  // to look for.
  MailSettings s(pop.host, pop.user, wrong);
  T_GSM2MailBox box(*s.settings);
  box.getMail();
  EXPECT_EQ(box.fMailList.Count(), 0);
  const auto lines = s.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back(), StartsWith("Error at GSM2MailBox.getMail:"));
  // Login fails before the connection is reported, so no "Connected." line appears.
  EXPECT_THAT(lines, Not(Contains(HasSubstr("Connected."))));
  // No log line may contain the password that was sent.
  for (const auto& line : lines) EXPECT_THAT(line, Not(HasSubstr(wrong)));
  EXPECT_EQ(test::MailboxCount(pop), 1);
}

// The cycle's view of the real mailbox.
TEST_F(Pop3MailBox, CycleMailBoxFetchesAndDeletes) {
  SeedSubjects({"keep", "drop"});
  auto s = AccountSettings();
  // The cycle reaches the POP3 mailbox only through the factory's TCycleMailBox interface; this
  // checks that fetching and deleting pass through it.
  std::unique_ptr<TCycleMailBox> box = CreateDefaultCycleFactory()->CreateMailBox(*s->settings);
  box->getMail();
  ASSERT_EQ(box->MailCount(), 2);
  EXPECT_EQ(box->Mail(0).fSubject, "keep");
  // fIndexNr keeps the server's message number, which is what deletion goes by.
  EXPECT_EQ(box->Mail(1).fIndexNr, 2);
  box->Mail(1).fIsImported = true;
  box->DeleteImportedMailsFromServer();
  EXPECT_THAT(SubjectsOnServer(), ElementsAre("keep"));
}

// ------------------------------------------------------- without a server

TEST(MailBoxAddress, UnresolvableNameFetchesNothing) {
  MailSettings s("nosuchhost..invalid", "user", "secret");
  T_GSM2MailBox box(*s.settings);
  // Resolution fails, so no client properties are set and the empty resolved address is logged.
  EXPECT_FALSE(box.setPOP3Props());
  // getMail tries setPOP3Props again and gives up at that point, which accounts for the second,
  // identical error line.
  box.getMail();
  EXPECT_EQ(box.fMailList.Count(), 0);
  EXPECT_THAT(s.Lines(), ElementsAre("Error: (setPOP3Props) - Wrong IPAddress []",
                                     "Error: (setPOP3Props) - Wrong IPAddress []"));
}

TEST(MailBoxAddress, SetsClientPropertiesFromSettings) {
  MailSettings s("localhost", "someone", "secret");
  T_GSM2MailBox box(*s.settings);
  ASSERT_TRUE(box.setPOP3Props());
  EXPECT_THAT(s.Lines(), ElementsAre("IPAddress=[127.0.0.1]"));
  EXPECT_EQ(box.IdPop3->Host(), "127.0.0.1");
  // No port is given in the settings, so the standard POP3 port is used.
  EXPECT_EQ(box.IdPop3->Port(), 110);
  EXPECT_EQ(box.IdPop3->ConnectTimeout(), 12000);
  EXPECT_EQ(box.IdPop3->ReadTimeout(), 10000);
  EXPECT_EQ(box.IdPop3->SessionTimeout(), 600000);
  EXPECT_EQ(box.IdPop3->Username(), "someone");
  EXPECT_EQ(box.IdPop3->Password(), "secret");
}

TEST(MailBoxAddress, RefusedConnectionIsLoggedForFetchAndDelete) {
  // Nothing listens on this loopback address.
  MailSettings s("127.0.0.3", "user", "secret");
  T_GSM2MailBox box(*s.settings);
  box.getMail();
  EXPECT_EQ(box.fMailList.Count(), 0);
  // The three lines are the resolved address, the connecting line and the error; "Connected."
  // never appears.
  ASSERT_EQ(s.Lines().size(), 3u);
  EXPECT_THAT(s.Lines().back(), StartsWith("Error at GSM2MailBox.getMail:"));
  box.DeleteImportedMailsFromServer();
  // Deleting opens its own session, so it fails and logs under its own method name even though the
  // fetch had already failed.
  EXPECT_THAT(s.Lines().back(), StartsWith("Error at GSM2MailBox.deleteImportedMailsFromServer:"));
}

// ------------------------------------------------- scripted POP3 server

TEST(ScriptedPop3, ConnectionDroppedWhileRetrievingKeepsEarlierMails) {
  ScriptedPop3Server::Script script;
  // Five mails of forty lines each, so the session drops while mails after the third are still
  // waiting on the server.
  for (int i = 1; i <= 5; ++i) {
    const std::string n = std::to_string(i);
    std::string body;
    for (int l = 0; l < 40; ++l) body += "line " + std::to_string(l) + " of mail " + n + "\n";
    script.messages.push_back(RawMail("gsm2@unit.example", "Job " + n, "<" + n + "@x>", body));
  }
  script.dropOn = "RETR 3";
  ScriptedPop3Server server(script);

  // The mailbox is pointed at the scripted server's loopback address.
  MailSettings s("127.0.0.2", "user", "secret");
  T_GSM2MailBox box(*s.settings);
  box.getMail();

  // Mails received before the drop stay in the list with their UIDs; the broken one is not added.
  EXPECT_THAT(Subjects(box), ElementsAre("Job 1", "Job 2"));
  EXPECT_EQ(box.Mail(1).fMsgUID, "2 uid-2");
  const auto lines = s.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back(), StartsWith("Error at GSM2MailBox.getMail:"));
  // Mail 3 broke off: it was not received, and nothing after it was asked for.
  ASSERT_GE(lines.size(), 2u);
  // The last line is the error and the one before it announces mail 3, so no "Received" line was
  // logged for mail 3.
  EXPECT_EQ(lines[lines.size() - 2], "Fetching mail no. 3");
  EXPECT_THAT(server.Commands(), AllOf(Contains("RETR 3"), Not(Contains("RETR 4")), Not(Contains("RETR 5"))));
}

TEST(ScriptedPop3, ConnectionDroppedWhileDeletingIsLogged) {
  ScriptedPop3Server::Script script;
  for (const char* n : {"1", "2", "3"}) {
    script.messages.push_back(RawMail("gsm2@unit.example", std::string("Job ") + n, "<x@x>", "body\n"));
  }
  script.dropOn = "DELE 2";
  ScriptedPop3Server server(script);

  // Same scripted address; the script ends the connection when it receives DELE 2.
  MailSettings s("127.0.0.2", "user", "secret");
  T_GSM2MailBox box(*s.settings);
  box.getMail();
  ASSERT_EQ(box.fMailList.Count(), 3);
  box.Mail(0).fIsImported = true;
  box.Mail(1).fIsImported = true;
  s.log.Clear();
  box.DeleteImportedMailsFromServer();

  const auto lines = s.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Deleting mail 1");
  EXPECT_EQ(lines[1], "Deleting mail 2");
  EXPECT_THAT(lines[2], StartsWith("Error at GSM2MailBox.deleteImportedMailsFromServer:"));
  // The deleting session never reached QUIT, so the server deletes nothing.
  const auto commands = server.Commands();
  // The single QUIT comes from the fetch session; the deleting session's last command is the DELE
  // that the server answered by dropping the connection.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "QUIT"), 1);
  EXPECT_EQ(commands.back(), "DELE 2");
}

// The password is masked in an error, also when a server echoes it in
// another case.
// A server that trickles its answer, each byte well within the read
// time-out, cannot hold a session past its deadline: the session is dropped
// like a broken connection (no QUIT), the mails before it stay in the list.
// The deadline leaves the session's first steps, whose pace the machine
// sets, ample time: the second mail's trickle alone takes half a minute.
TEST(ScriptedPop3, ATricklingServerIsLeftAtTheSessionDeadline) {
  ScriptedPop3Server::Script script;
  for (const char* n : {"1", "2"}) {
    script.messages.push_back(RawMail("gsm2@unit.example", std::string("Job ") + n, "<x@x>", "body\n"));
  }
  script.trickleOn = "RETR 2";
  ScriptedPop3Server server(script);

  // SessionTimeout is given in seconds and shows up in milliseconds in the error: 3 becomes 3000
  // ms.
  MailSettings s("127.0.0.2", "user", "secret", true, "SessionTimeout=3\n");
  T_GSM2MailBox box(*s.settings);
  box.getMail();
  EXPECT_THAT(Subjects(box), ElementsAre("Job 1"));
  EXPECT_THAT(s.Lines().back(), StartsWith("Error at GSM2MailBox.getMail:Timeout: The POP3 session took longer than 3000 ms"));
  // The session is abandoned without QUIT, in the same way as a broken connection.
  EXPECT_THAT(server.Commands(), AllOf(Contains("RETR 2"), Not(Contains("QUIT"))));
}

// A stop request ends a read that waits for a trickling server: the session
// is dropped (no QUIT) and the stop passes on to the cycle.
TEST(ScriptedPop3, AStopEndsAWaitingRead) {
  ScriptedPop3Server::Script script;
  script.messages.push_back(RawMail("gsm2@unit.example", "Job 1", "<x@x>", "body\n"));
  script.trickleOn = "RETR 1";
  ScriptedPop3Server server(script);

  MailSettings s("127.0.0.2", "user", "secret");
  T_GSM2MailBox box(*s.settings);
  // The stop is requested only once the server has seen RETR 1, so it lands while the client is
  // waiting on the trickled answer.
  std::thread stopper([&] {
    server.WaitFor("RETR 1");
    RequestStop();
  });
  const std::string raised = test::RaisedBy([&] { box.getMail(); });
  // The thread is joined before clearing, so the request cannot be set after the clear and leak
  // into later tests.
  stopper.join();
  ClearStopRequest();
  EXPECT_EQ(raised, "Stop requested");
  // Mail 1 never finished arriving, so the list stays empty.
  EXPECT_EQ(box.fMailList.Count(), 0);
  EXPECT_THAT(server.Commands(), Not(Contains("QUIT")));
}

TEST(ScriptedPop3, PasswordInAnErrorIsMasked) {
  struct Case {
    const char* reply;
    const char* shown;
  };
  // Each reply to PASS with what must be shown in its place. The password is matched regardless of
  // case, and every occurrence becomes five asterisks, so two back-to-back occurrences give ten.
  const Case cases[] = {
      {"-ERR wrong password s3cr3t-pw", "wrong password *****"},
      {"-ERR wrong password S3CR3T-PW", "wrong password *****"},
      {"-ERR S3cR3t-Pw is not s3cr3t-pw", "***** is not *****"},
      {"-ERR [s3cr3t-pws3cr3t-pw]", "[**********]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    ScriptedPop3Server::Script script;
    // The scripted server answers the PASS command with this text.
    script.passReply = c.reply;
    ScriptedPop3Server server(script);

    MailSettings s("127.0.0.2", "user", "s3cr3t-pw");
    T_GSM2MailBox box(*s.settings);
    box.getMail();
    const auto lines = s.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.back(), AllOf(StartsWith("Error at GSM2MailBox.getMail:"), HasSubstr(c.shown)));
    // Upper-casing each line catches the password in any mix of cases.
    for (const auto& line : lines) EXPECT_THAT(AnsiUpperCase(line), Not(HasSubstr("S3CR3T-PW"))) << line;
  }
}

// Mails that a sender or a relay can shape at will, each as mail 2 of 3:
// the cycle goes on, the mails after it are fetched, and only what was read
// can be imported and deleted.
struct HostileMail {
  const char* name;
  std::string leadingHeaders;  // before the usual fields
  std::string subject;
  std::string extraHeaders;    // after the usual fields
  std::string body;
  std::string readBody;        // the body as read, when it can be read
  std::string unreadable;      // the reason logged, when it cannot
};

// gtest finds this overload by argument-dependent lookup and prints the case's name instead of
// dumping its bytes.
void PrintTo(const HostileMail& h, std::ostream* os) { *os << h.name; }

// Gives count Received header lines, each with a different relay name.
std::string ManyFields(int count) {
  std::string fields;
  for (int i = 0; i < count; ++i) fields += "Received: from relay" + std::to_string(i) + ".example by mx\n";
  return fields;
}

class ScriptedHostileMail : public ::testing::TestWithParam<HostileMail> {};

TEST_P(ScriptedHostileMail, CycleGoesOnAndOnlyReadMailsCanBeDeleted) {
  const HostileMail& h = GetParam();
  ScriptedPop3Server::Script script;
  script.messages.push_back(RawMail("gsm2@unit.example", "Job 1", "<1@x>", "#first#\n"));
  // leadingHeaders go in front of the From line, before any of the usual fields.
  script.messages.push_back(h.leadingHeaders + RawMail("gsm2@unit.example", h.subject, "<2@x>", h.body, h.extraHeaders));
  script.messages.push_back(RawMail("gsm2@unit.example", "Job 3", "<3@x>", "#third#\n"));
  ScriptedPop3Server server(script);

  MailSettings s("127.0.0.2", "user", "secret");
  std::unique_ptr<TCycleMailBox> box = CreateDefaultCycleFactory()->CreateMailBox(*s.settings);
  box->getMail();

  std::vector<std::string> expected = {"IPAddress=[127.0.0.2]", "Connecting to 127.0.0.2 ...", "Connected.",
                                       "Number of mails on server:3", "Fetching mail no. 1", "Received",
                                       "Fetching mail no. 2", "Received"};
  // An unreadable mail logs its reason after its own Received line and before mail 3 is fetched.
  if (!h.unreadable.empty()) {
    expected.push_back("Mail 2 not imported: its body cannot be read (" + h.unreadable + ")");
  }
  expected.insert(expected.end(), {"Fetching mail no. 3", "Received"});
  EXPECT_EQ(s.Lines(), expected);

  std::vector<int> numbers;
  for (int i = 0; i < box->MailCount(); ++i) numbers.push_back(box->Mail(i).fIndexNr);
  if (h.unreadable.empty()) {
    ASSERT_THAT(numbers, ElementsAre(1, 2, 3));
    const T_GSM2Mail& m = box->Mail(1);
    EXPECT_EQ(m.fSubject, h.subject);
    EXPECT_EQ(m.fMsgId, "<2@x>");
    EXPECT_EQ(m.fFrom, "gsm2@unit.example");
    EXPECT_EQ(m.fBody, h.readBody);
    EXPECT_EQ(m.fMsgUID, "2 uid-2");
  } else {
    // An unreadable mail is left out of the list. The others keep their server numbers, so mail 3
    // still carries 3.
    ASSERT_THAT(numbers, ElementsAre(1, 3));
  }
  // Whatever happened to mail 2, the last entry is mail 3 with its body read.
  EXPECT_EQ(box->Mail(box->MailCount() - 1).fBody, "#third#\r\n");

  // Every mail in the list counts as imported, as the decoder would have it.
  for (int i = 0; i < box->MailCount(); ++i) box->Mail(i).fIsImported = true;
  s.log.Clear();
  box->DeleteImportedMailsFromServer();
  std::vector<std::string> deleted;
  for (const auto& command : server.Commands()) {
    // rfind with position 0 only matches at the start, which makes it a prefix test.
    if (command.rfind("DELE ", 0) == 0) deleted.push_back(command);
  }
  if (h.unreadable.empty()) {
    EXPECT_THAT(deleted, ElementsAre("DELE 1", "DELE 2", "DELE 3"));
  } else {
    // The skipped mail is never deleted: DELE goes out only for the numbers kept in the list.
    EXPECT_THAT(deleted, ElementsAre("DELE 1", "DELE 3"));
  }
  EXPECT_THAT(s.Lines(), Not(Contains(StartsWith("Error"))));
}

// Each case is named after its name field. Unclosed and closed multipart bodies, as well as broken
// Base64 or quoted-printable bodies, are dropped as unreadable. Odd headers, an odd subject and
// lines of dots are still read.
INSTANTIATE_TEST_SUITE_P(
    Mails, ScriptedHostileMail,
    ::testing::Values(
        HostileMail{"UnclosedMultipart", "", "Job 2", "Content-Type: multipart/mixed; boundary=\"a\"\n", "--a", "",
                    "multi-part content"},
        HostileMail{"ClosedMultipart", "", "Job 2", "Content-Type: multipart/mixed; boundary=\"a\"\n",
                    "--a\nContent-Type: text/plain\n\n#B/a=QUJD#\n--a--\n", "", "multi-part content"},
        HostileMail{"BareCRInAHeader", "X-Relay: one\rtwo\n", "Job 2", "", "#second#\n", "#second#\r\n", ""},
        HostileMail{"HundredAndOneHeaders", ManyFields(101), "Job 2", "", "#second#\n", "#second#\r\n", ""},
        HostileMail{"HeaderOf9000Bytes", "X-Long: " + std::string(9000, 'x') + "\n", "Job 2", "", "#second#\n",
                    "#second#\r\n", ""},
        HostileMail{"LinesOfDots", "", "Job 2", "", ".\n..\n.x\n", ".\r\n..\r\n.x\r\n", ""},
        HostileMail{"ByteFFInTheSubject", "", "Job \xFF 2", "", "#second#\n", "#second#\r\n", ""},
        HostileMail{"BrokenBase64Body", "", "Job 2", "Content-Transfer-Encoding: base64\n", "I0IvYT1RVUpEIw*\n", "",
                    "broken Base64 encoding"},
        HostileMail{"BrokenQuotedPrintableBody", "", "Job 2", "Content-Transfer-Encoding: quoted-printable\n",
                    "#B/a=QUJD#\n", "", "broken quoted-printable encoding"}),
    [](const ::testing::TestParamInfo<HostileMail>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumbro
