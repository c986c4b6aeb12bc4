// The POP3 mailbox of the data mails: fetching and deleting them.
#include "app/klGSM2Mail.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "app/utTCPIP.h"
#include "platform/plStop.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// Poco::Timespan counts microseconds, so the milliseconds are widened to TimeDiff before the
// multiply by 1000 and cannot overflow int.
Poco::Timespan Milliseconds(int ms) { return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(ms) * 1000); }

// Skips the status word and the blanks after it; a response with no blank, or with only blanks
// after the status word, yields "". Example: "+OK 2 5120" gives "2 5120".
std::string AfterStatus(const std::string& response) {
  // "+OK text" -> "text"
  std::string::size_type pos = response.find_first_of(" \t");
  if (pos == std::string::npos) return {};
  pos = response.find_first_not_of(" \t", pos);
  return pos == std::string::npos ? std::string() : response.substr(pos);
}

}  // namespace

// ---------------------------------------------------------------- TPOP3Client

TPOP3Client::TPOP3Client() = default;

TPOP3Client::~TPOP3Client() { Drop(); }

// The session deadline is set before the connect, so the connect, greeting, login and every later
// command until the next Connect share one sessionTimeout_ budget. Any failure drops the socket
// before it rethrows.
void TPOP3Client::Connect() {
  Drop();
  deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(sessionTimeout_);
  auto socket = std::make_unique<Poco::Net::StreamSocket>();
  const Poco::Net::SocketAddress address(host_, static_cast<Poco::UInt16>(port_));
  // Connected without blocking, so that the wait watches for a stop too.
  socket->connectNB(address);
  // socket_ must be set before the wait, because WaitFor polls it and Drop closes it when the
  // connect fails.
  socket_ = std::move(socket);
  try {
    WaitFor(POLLOUT, connectTimeout_);
    // Being writable does not prove the connect worked; a pending socket error (for example a
    // refused connection) is read here and raised.
    if (const int error = socket_->impl()->socketError(); error != 0) {
      throw Poco::Net::ConnectionRefusedException(address.toString(), std::strerror(error));
    }
    // From here sends and reads block, but ReadLine still waits first through WaitFor, so a stop
    // or the session deadline can end them.
    socket_->setBlocking(true);
  } catch (...) {
    Drop();
    throw;
  }
  if (readTimeout_ > 0) {
    socket_->setReceiveTimeout(Milliseconds(readTimeout_));
    socket_->setSendTimeout(Milliseconds(readTimeout_));
  }
  try {
    const std::string greeting = ReadLine();
    // The server's greeting must begin with "+OK". USER and PASS then follow in that order, and a
    // "-ERR" to either becomes a POP3Exception that carries the server's line.
    if (greeting.rfind("+OK", 0) != 0) throw Poco::Net::POP3Exception("The POP3 service is unavailable", greeting);
    std::string response;
    if (!SendCommand("USER", username_, response)) throw Poco::Net::POP3Exception("Login rejected for user", response);
    if (!SendCommand("PASS", password_, response)) {
      throw Poco::Net::POP3Exception("Password rejected for user", response);
    }
  } catch (...) {
    Drop();
    throw;
  }
}

// Reads the count from the first digits after "+OK". The loop stops once count passes 0x7FFFFFFF,
// so a long digit run cannot overflow. Example: "+OK 12 3400" gives 12; "+OK x" has no digits and
// raises.
int TPOP3Client::CheckMessages() {
  std::string response;
  if (!SendCommand("STAT", "", response)) throw Poco::Net::POP3Exception("Cannot get status", response);
  // "+OK count size"
  const std::string text = AfterStatus(response);
  long long count = 0;
  size_t digits = 0;
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && count <= 0x7FFFFFFF; ++digits) {
    count = count * 10 + (text[digits] - '0');
  }
  if (digits == 0 || count > 0x7FFFFFFF) throw Poco::Net::NetException("Invalid answer to STAT", response);
  return static_cast<int>(count);
}

std::string TPOP3Client::Retrieve(int number) {
  std::string response;
  if (!SendCommand("RETR", std::to_string(number), response)) {
    throw Poco::Net::POP3Exception("Cannot get message", response);
  }
  // Lines up to the one holding only ".", with the dot-stuffing undone.
  std::string raw;
  // The terminating "." line is left out, and one leading dot is stripped from each other line.
  // Example: "..abc" becomes ".abc". Every line gets CRLF back, because ReadLine strips the line
  // end.
  for (std::string line = ReadLine(); line != "."; line = ReadLine()) {
    raw.append(line, line.rfind('.', 0) == 0 ? 1 : 0, std::string::npos).append("\r\n");
  }
  return raw;
}

// Returns everything after "+OK", which includes the message number as well as the id.
// IsStillOnServer compares it with fMsgUID, which was taken the same way.
std::string TPOP3Client::UIDL(int number) {
  std::string response;
  if (!SendCommand("UIDL", std::to_string(number), response)) {
    throw Poco::Net::POP3Exception("Cannot get unique id of message", response);
  }
  return AfterStatus(response);
}

// Under POP3, DELE only marks a message. The server removes marked messages when the session ends
// with QUIT.
void TPOP3Client::Delete(int number) {
  std::string response;
  if (!SendCommand("DELE", std::to_string(number), response)) {
    throw Poco::Net::POP3Exception("Cannot mark message for deletion", response);
  }
}

// QUIT is sent only while a socket is open, and its "-ERR" answer is ignored. A send or read error
// still drops the socket before it is rethrown.
void TPOP3Client::Disconnect() {
  if (socket_) {
    std::string response;
    try {
      SendCommand("QUIT", "", response);
    } catch (...) {
      Drop();
      throw;
    }
  }
  Drop();
}

// Also clears the receive buffer, so that bytes of an old session are never read as answers in the
// next one.
void TPOP3Client::Drop() noexcept {
  try {
    if (socket_) socket_->close();
  } catch (...) {
  }
  socket_.reset();
  received_.clear();
  receivedPos_ = 0;
}

// Sends until the whole line is out, since sendBytes may take only part of it. Example: ("RETR",
// "3") sends "RETR 3\r\n"; an empty argument adds no space. An answer that is neither +OK nor -ERR
// raises.
bool TPOP3Client::SendCommand(const std::string& command, const std::string& argument, std::string& response) {
  if (!socket_) throw Poco::Net::NetException("Not connected");
  const std::string line = command + (argument.empty() ? "" : " " + argument) + "\r\n";
  for (size_t sent = 0; sent < line.size();) {
    const int n = socket_->sendBytes(line.data() + sent, static_cast<int>(line.size() - sent));
    if (n <= 0) throw Poco::Net::NetException("Connection closed by the server");
    sent += static_cast<size_t>(n);
  }
  response = ReadLine();
  if (response.rfind("+OK", 0) == 0) return true;
  if (response.rfind("-ERR", 0) == 0) return false;
  throw Poco::Net::NetException("No answer to " + command, response);
}

// received_ keeps bytes past the returned line for the next call. Example: with "+OK\r\nab"
// buffered, it returns "+OK" and keeps "ab". from skips bytes already searched for a LF.
std::string TPOP3Client::ReadLine() {
  if (!socket_) throw Poco::Net::NetException("Not connected");
  size_t from = receivedPos_;  // bytes before it hold no LF
  for (;;) {
    const size_t end = received_.find('\n', from);
    if (end != std::string::npos) {
      std::string line = received_.substr(receivedPos_, end - receivedPos_);
      receivedPos_ = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // The consumed bytes are dropped before each receive, so the buffer holds at most one partial
    // line plus one receive.
    received_.erase(0, receivedPos_);
    receivedPos_ = 0;
    from = received_.size();
    WaitFor(POLLIN, readTimeout_);
    char buffer[8192];
    const int n = socket_->receiveBytes(buffer, sizeof buffer);
    if (n <= 0) throw Poco::Net::NetException("Connection closed by the server");
    received_.append(buffer, static_cast<size_t>(n));
  }
}

// Each pass waits for the smaller of what is left of timeoutMs and what is left of the session, or
// without limit (-1) when neither is set. Example: timeoutMs 30000, 10000 elapsed, 5000 left in
// the session gives a wait of 5000. Only the session deadline drops the socket.
void TPOP3Client::WaitFor(short events, int timeoutMs) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  for (;;) {
    const Clock::time_point now = Clock::now();
    long long wait = -1;  // no limit
    if (timeoutMs > 0) {
      wait = timeoutMs - duration_cast<milliseconds>(now - start).count();
      if (wait <= 0) throw Poco::TimeoutException();
    }
    if (sessionTimeout_ > 0) {
      const long long left = duration_cast<milliseconds>(deadline_ - now).count();
      if (left <= 0) {
        Drop();
        throw Poco::TimeoutException("The POP3 session took longer than " + std::to_string(sessionTimeout_) + " ms");
      }
      if (wait < 0 || left < wait) wait = left;
    }
    // The stop event is polled with the socket, so a stop ends any wait at once.
    pollfd fds[2] = {{socket_->impl()->sockfd(), events, 0}, {StopEventFd(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(wait, 0x7FFFFFFF)));
    if (ready < 0 && errno != EINTR) throw Poco::Net::NetException("Cannot wait for the server", std::strerror(errno));
    if (StopRequested()) {
      Drop();
      throw EStopRequested();
    }
    // Any revents on the socket ends the wait, error and hangup included; the read or the
    // socket-error check that follows then reports the failure.
    if (ready > 0 && fds[0].revents != 0) return;
  }
}

// -------------------------------------------------------------- T_GSM2MailBox

T_GSM2MailBox::T_GSM2MailBox(TSettings& settings)
    : IdPop3(std::make_unique<TPOP3Client>()),
      fLoggList(settings.fLoggList),
      fSettings(&settings) {
  // The list frees its mails on Clear, so getMail hands over ownership with release only after
  // AddObject has succeeded.
  fMailList.SetOwnsObjects(true);
}

T_GSM2MailBox::~T_GSM2MailBox() { clearMailList(); }

void T_GSM2MailBox::clearMailList() { fMailList.Clear(); }

T_GSM2Mail& T_GSM2MailBox::Mail(int index) const {
  auto* mail = dynamic_cast<T_GSM2Mail*>(fMailList.Objects(index));
  if (mail == nullptr) throw std::logic_error("mail list entry without a mail");
  return *mail;
}

void T_GSM2MailBox::addToLogg(const std::string& text) { AddToLog(fLoggList, text); }

// The server name is resolved to an address first, and a bad result ends the fetch before any
// connect. The session timeout setting is in seconds and becomes milliseconds here.
bool T_GSM2MailBox::setPOP3Props() {
  const std::string ip = GetIPAddress(fSettings->getMail_POP3_Server());
  if (!IsIPAddress(ip)) {
    addToLogg("Error: (setPOP3Props) - Wrong IPAddress [" + ip + "]");
    return false;
  }
  addToLogg("IPAddress=[" + ip + "]");
  IdPop3->SetHost(ip);
  IdPop3->SetPort(POP3Port);
  IdPop3->SetConnectTimeout(ConnectTimeoutMs);
  IdPop3->SetReadTimeout(ReadTimeoutMs);
  IdPop3->SetSessionTimeout(fSettings->getMail_SessionTimeout() * 1000);
  IdPop3->SetUsername(fSettings->getMail_Username());
  IdPop3->SetPassword(fSettings->getMail_Password());
  return true;
}

// Messages are numbered from 1. A stop passes through; any other error is logged and ends the
// fetch, and the mails fetched so far stay in the list.
void T_GSM2MailBox::getMail() {
  try {
    if (!setPOP3Props()) return;
    addToLogg("Connecting to " + IdPop3->Host() + " ...");
    IdPop3->Connect();
    addToLogg("Connected.");
    const int count = IdPop3->CheckMessages();
    addToLogg("Number of mails on server:" + std::to_string(count));
    for (int i = 1; i <= count; ++i) {
      addToLogg("Fetching mail no. " + std::to_string(i));
      IdMsg = ReadMailText(IdPop3->Retrieve(i));
      addToLogg("Received");
      if (!IdMsg.BodyError.empty()) {
        // Importing it would store nothing and then delete it.
        addToLogg("Mail " + std::to_string(i) + " not imported: its body cannot be read (" + IdMsg.BodyError + ")");
        continue;
      }
      auto mail = std::make_unique<T_GSM2Mail>();
      mail->fIndexNr = i;
      mail->fMsgUID = IdPop3->UIDL(i);
      mail->fMsgId = IdMsg.MessageId;
      mail->fSubject = IdMsg.Subject;
      mail->fFrom = IdMsg.From;
      mail->fBody = IdMsg.Body;
      fMailList.AddObject(std::to_string(i), mail.get());
      mail.release();
    }
    IdPop3->Disconnect();
  } catch (const EStopRequested&) {
    throw;
  } catch (const std::exception& e) {
    addToLogg("Error at GSM2MailBox.getMail:" + ErrorText(e));
  }
}

// Deletes only imported mails that are still the ones fetched. The marks take effect at the QUIT
// in Disconnect. An error before it skips the QUIT, so under POP3 none of this session's marks are
// applied.
void T_GSM2MailBox::DeleteImportedMailsFromServer() {
  try {
    IdPop3->Connect();
    for (int i = 0; i < fMailList.Count(); ++i) {
      const T_GSM2Mail& mail = Mail(i);
      if (!mail.fIsImported) continue;
      if (!IsStillOnServer(mail)) {
        addToLogg("Mail " + std::to_string(mail.fIndexNr) + " is no longer the fetched mail, not deleted");
        continue;
      }
      addToLogg("Deleting mail " + std::to_string(mail.fIndexNr));
      IdPop3->Delete(mail.fIndexNr);
    }
    IdPop3->Disconnect();
  } catch (const EStopRequested&) {
    throw;
  } catch (const std::exception& e) {
    addToLogg("Error at GSM2MailBox.deleteImportedMailsFromServer:" + ErrorText(e));
  }
}

// A "-ERR" to UIDL arrives as a POP3Exception and means the message is gone. Network errors are
// not caught here and end the whole delete pass.
bool T_GSM2MailBox::IsStillOnServer(const T_GSM2Mail& mail) {
  // Another client may have removed mails since the fetch; the numbers then
  // name other mails, which must not be lost.
  std::string uid;
  try {
    uid = IdPop3->UIDL(mail.fIndexNr);
  } catch (const Poco::Net::POP3Exception&) {
    return false;  // the server knows no such message any more
  }
  return uid == mail.fMsgUID;
}

// Masks each occurrence of the password, in any letter case. Example: password "abc" and text "bad
// ABC x" give "bad ***** x".
std::string T_GSM2MailBox::ErrorText(const std::exception& e) const {
  // POCO's what() holds only the exception's name; its display text has the details.
  const auto* poco = dynamic_cast<const Poco::Exception*>(&e);
  std::string text = poco != nullptr ? poco->displayText() : std::string(e.what());
  // A server may echo the password in another case; the case table maps
  // byte for byte, so positions in the folded text are positions in text.
  const std::string password = AnsiUpperCase(IdPop3->Password());
  if (password.empty()) return text;
  const std::string folded = AnsiUpperCase(text);
  std::string masked;
  std::string::size_type from = 0;
  // The search resumes after each masked occurrence, so occurrences never overlap.
  for (std::string::size_type pos = folded.find(password); pos != std::string::npos;
       pos = folded.find(password, from)) {
    masked.append(text, from, pos - from).append("*****");
    from = pos + password.size();
  }
  return masked.append(text, from, std::string::npos);
}

}  // namespace lumbro
