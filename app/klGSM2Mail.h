// The POP3 mailbox of the data mails: fetches every mail of the account
// once per cycle and, after they were stored, deletes the imported ones.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "app/decoder/klLogList.h"
#include "app/decoder/klMailText.h"
#include "app/klSettings.h"
#include "rtl/rtlObject.h"
#include "rtl/rtlStringList.h"

namespace Poco::Net {
class StreamSocket;
}  // namespace Poco::Net

namespace lumbro {

// One fetched data mail.
class T_GSM2Mail : public TObject {
 public:
  std::string fMsgUID;    // the UIDL answer's text for this message, "<number> <unique id>"
  std::string fMsgId;     // Message-ID
  std::string fFrom;      // sender address as text
  std::string fSubject;   // the job is taken from its digits
  std::string fBody;      // body text, lines joined with CR LF
  int fIndexNr = 0;       // message number on the server in this session, from 1
  int fInsertedValues = 0;
  int fDuplicates = 0;
  bool fIsImported = false;
};

// POP3 client over a POCO Net socket connected with a time-out. Its own
// reader takes every byte of the server's answers as it comes (no byte ends
// an answer early). Server refusals raise POP3Exception, a broken or
// garbled session NetException, a read time-out TimeoutException. One
// session at a time; connecting again drops the previous one.
//
// Every wait for the server (connecting, each read) also watches for a
// stop request and for the session's deadline, counted from Connect: a
// server that trickles its answers, each byte within the read time-out,
// cannot hold a session longer. Either drops the connection without QUIT
// (so nothing marked is deleted) and raises: EStopRequested, or for the
// deadline TimeoutException.
class TPOP3Client {
 public:
  static constexpr int DefaultPort = 110;

  TPOP3Client();
  ~TPOP3Client();
  TPOP3Client(const TPOP3Client&) = delete;
  TPOP3Client& operator=(const TPOP3Client&) = delete;

  const std::string& Host() const { return host_; }
  void SetHost(const std::string& value) { host_ = value; }
  int Port() const { return port_; }
  void SetPort(int value) { port_ = value; }
  int ConnectTimeout() const { return connectTimeout_; }  // ms
  void SetConnectTimeout(int value) { connectTimeout_ = value; }
  int ReadTimeout() const { return readTimeout_; }  // ms
  void SetReadTimeout(int value) { readTimeout_ = value; }
  int SessionTimeout() const { return sessionTimeout_; }  // ms for a whole session; 0: none
  void SetSessionTimeout(int value) { sessionTimeout_ = value; }
  const std::string& Username() const { return username_; }
  void SetUsername(const std::string& value) { username_ = value; }
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& value) { password_ = value; }

  // Connects and logs in with USER and PASS.
  void Connect();
  bool Connected() const { return socket_ != nullptr; }
  // STAT: the number of messages.
  int CheckMessages();
  // RETR: the raw text of message number, dot-unstuffed.
  std::string Retrieve(int number);
  // UIDL for one message: the answer after "+OK", "<number> <unique id>".
  // A "-ERR" answer raises POP3Exception, a missing one NetException.
  std::string UIDL(int number);
  // DELE: marks the message for deletion at the end of the session.
  void Delete(int number);
  // QUIT and close.
  void Disconnect();
  // Closes the connection without QUIT (nothing marked is deleted).
  void Drop() noexcept;

 private:
  std::string host_;
  int port_ = DefaultPort;
  int connectTimeout_ = 0;
  int readTimeout_ = 0;
  int sessionTimeout_ = 0;
  std::chrono::steady_clock::time_point deadline_{};
  std::string username_;
  std::string password_;
  std::unique_ptr<Poco::Net::StreamSocket> socket_;
  std::string received_;     // bytes read from the socket and not yet taken
  size_t receivedPos_ = 0;

  // Sends "command argument" and reads the status line; true on "+OK".
  bool SendCommand(const std::string& command, const std::string& argument, std::string& response);
  // The next line from the server, without its LF and a CR before it.
  std::string ReadLine();
  // Waits until the socket is ready for events, at most timeoutMs (0: no
  // limit of its own); raises as the class comment says.
  void WaitFor(short events, int timeoutMs);
};

class T_GSM2MailBox {
 public:
  static constexpr int POP3Port = 110;
  static constexpr int ConnectTimeoutMs = 12000;
  static constexpr int ReadTimeoutMs = 10000;

  explicit T_GSM2MailBox(TSettings& settings);
  ~T_GSM2MailBox();
  T_GSM2MailBox(const T_GSM2MailBox&) = delete;
  T_GSM2MailBox& operator=(const T_GSM2MailBox&) = delete;

  // Frees the mails and empties the list.
  void clearMailList();
  // Configures the POP3 client from the settings; true when the server
  // address is usable.
  bool setPOP3Props();
  // Fetches all mails into fMailList. A mail whose body cannot be read is
  // logged and left out (so it stays on the server). Errors are logged, not
  // raised; the mails fetched before an error stay in the list. A stop
  // request drops the session and raises EStopRequested.
  void getMail();
  // Deletes every mail with fIsImported set, by its number of the fetch
  // session, in a second session; a number whose unique id is no longer the
  // fetched mail's is left alone. Errors are logged, not raised; a stop
  // request drops the session (nothing is deleted) and raises EStopRequested.
  void DeleteImportedMailsFromServer();
  // Adds a line to the shared log (when set) and lets pending window
  // messages run.
  void addToLogg(const std::string& text);

  // The mail of list entry index (0-based, server order).
  T_GSM2Mail& Mail(int index) const;

  std::unique_ptr<TPOP3Client> IdPop3;
  // The message being retrieved; replaced for every message.
  T_MailText IdMsg;
  // Key: the message number in decimal; object: the owned T_GSM2Mail.
  TStringList fMailList;
  TLogList* fLoggList = nullptr;  // not owned
  TSettings* fSettings = nullptr; // not owned

 private:
  // True when the mail's number still names the fetched mail (same UIDL answer).
  bool IsStillOnServer(const T_GSM2Mail& mail);
  // An error's text for the log, with the account's password masked.
  std::string ErrorText(const std::exception& e) const;
};

}  // namespace lumbro
