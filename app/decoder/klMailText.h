// Reading a retrieved mail from its raw text: the header fields the mailbox
// needs and the body decoded by its transfer encoding. Every byte is taken
// as it comes (a header may hold any byte, a bare CR, any number of fields
// of any length), and each step is one pass over the text, so no mail can
// stall the reading.
#pragma once

#include <string>
#include <string_view>

namespace lumbro {

// One retrieved mail.
struct T_MailText {
  std::string MessageId;  // Message-ID
  std::string Subject;    // encoded words decoded to UTF-8
  std::string From;       // sender text, encoded words decoded to UTF-8
  std::string Body;       // body text, each line ended by CR LF
  // Empty when the body was read; else why it could not be (a multi-part
  // mail, a broken or unknown transfer encoding). Body is empty then.
  std::string BodyError;
};

// Reads a raw mail (lines ended by CR LF or LF, dot-unstuffed).
T_MailText ReadMailText(std::string_view raw);

// Encoded words (=?charset?B|Q?text?=) decoded to UTF-8. A word that is not
// well formed, or whose character set is unknown, stays as it is.
std::string DecodeHeaderWords(std::string_view value);

// Base64 transfer encoding: blanks and line breaks are skipped; any other
// character outside the alphabet, an incomplete last group or text after
// the padding makes it broken (false).
bool DecodeBase64Transfer(std::string_view text, std::string& out);

// Quoted-printable transfer encoding: blanks at a line's end are dropped,
// "=" at a line's end joins it to the next; "=" followed by anything but two
// hexadecimal digits makes it broken (false). Line breaks come out as LF.
bool DecodeQuotedPrintableTransfer(std::string_view text, std::string& out);

}  // namespace lumbro
