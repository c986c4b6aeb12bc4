// Reading a raw mail: header fields, encoded words and transfer encodings.
#include <gtest/gtest.h>

#include <string>

#include "app/decoder/klMailText.h"

namespace lumbro {
namespace {

// Turns each byte into two uppercase hex digits and a blank, so a failed comparison of decoded
// bytes prints readable text; for example "\xFF\xFE" gives "FF FE ". The bytes are read as
// unsigned char so values above 0x7F index digits 8 to F.
std::string Hex(const std::string& s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

// Each case gives raw mail text and the expected Subject, From, MessageId and Body. BodyError must
// be empty for every case, since none of them declares a transfer encoding or a content type.
TEST(ReadMailText, HeaderFields) {
  struct Case {
    const char* name;
    std::string raw;
    std::string subject, from, msgId, body;
  };
  // The 150 Received lines and the 9000-byte X-Long value come before the Subject, so the cases
  // show that the header's size alone does not hide a later field.
  std::string manyFields, longValue(9000, 'x');
  for (int i = 0; i < 150; ++i) manyFields += "Received: from relay" + std::to_string(i) + "\r\n";
  // Body lines come back joined by CRLF even when the input used LF or had no final line end; for
  // example "b" becomes "b\r\n".
  const Case cases[] = {
      {"plain", "From: a@b\r\nSubject: Job 12\r\nMessage-ID: <m@x>\r\n\r\n#B/a=QUJD#\r\n", "Job 12", "a@b", "<m@x>",
       "#B/a=QUJD#\r\n"},
      {"LF line ends", "Subject: Job 1\nFrom: a@b\n\nl1\nl2\n", "Job 1", "a@b", "", "l1\r\nl2\r\n"},
      {"names in any case, first field wins", "SUBJECT: first\r\nsubject: second\r\nmessage-id: <i>\r\n\r\n", "first",
       "", "<i>", ""},
      {"folded value keeps the continuation's blanks", "Subject: Job\r\n   12\r\n\tend \r\n\r\nb\r\n", "Job   12\tend",
       "", "", "b\r\n"},
      {"bare CR inside a header", "Subject: Job\r12\r\nMessage-ID: <cr@x>\r\n\r\nbody\r\n", "Job\r12", "", "<cr@x>",
       "body\r\n"},
      {"byte FF in the subject", "Subject: J\xFFob 7\r\nMessage-ID: <ff@x>\r\nFrom: a@b\r\n\r\nbody\r\n", "J\xFFob 7",
       "a@b", "<ff@x>", "body\r\n"},
      {"many fields", manyFields + "Subject: Job 150\r\n\r\nbody\r\n", "Job 150", "", "", "body\r\n"},
      {"a 9000-byte value", "X-Long: " + longValue + "\r\nSubject: Job 9\r\n\r\nbody\r\n", "Job 9", "", "",
       "body\r\n"},
      {"a line that is no field is passed over", "Subject: a\r\nnot a field\r\nFrom: f\r\n\r\nb", "a", "f", "",
       "b\r\n"},
      {"no empty line: no body", "Subject: only header\r\n", "only header", "", "", ""},
      {"empty text", "", "", "", "", ""},
      {"the body starts at the first empty line", "Subject: s\r\n\r\nFrom: in body\r\n", "s", "", "",
       "From: in body\r\n"},
  };
  for (const Case& c : cases) {
    // One loop checks every case, so the case name is attached to each failure.
    SCOPED_TRACE(c.name);
    const T_MailText m = ReadMailText(c.raw);
    EXPECT_EQ(m.Subject, c.subject);
    EXPECT_EQ(m.From, c.from);
    EXPECT_EQ(m.MessageId, c.msgId);
    EXPECT_EQ(m.Body, c.body);
    EXPECT_EQ(m.BodyError, "");
  }
}

// Every body follows a fixed "Subject: s" header plus the case's own headers. A body that cannot
// be decoded must give an empty Body and a BodyError naming the reason, while the Subject is still
// read.
TEST(ReadMailText, BodyByContentTypeAndTransferEncoding) {
  struct Case {
    const char* headers;
    const char* body;
    const char* expected;
    const char* error;
  };
  const Case cases[] = {
      {"", "a\r\nb", "a\r\nb\r\n", ""},
      {"Content-Transfer-Encoding: 8bit\r\n", "caf\xE9\r\n", "caf\xE9\r\n", ""},
      {"Content-Transfer-Encoding: BASE64\r\n", "SGVsbG8K\r\nV29ybGQ=\r\n", "Hello\r\nWorld\r\n", ""},
      {"Content-Transfer-Encoding: quoted-printable\r\n", "a=3Db=\r\nc \r\n", "a=bc\r\n", ""},
      {"Content-Type: text/plain; charset=utf-8\r\n", "x", "x\r\n", ""},
      {"Content-Type: multipart/mixed; boundary=\"a\"\r\n", "--a", "", "multi-part content"},
      {"Content-Type:  Multipart/Alternative\r\n", "x", "", "multi-part content"},
      {"Content-Transfer-Encoding: base64\r\n", "SGVsbG8*", "", "broken Base64 encoding"},
      {"Content-Transfer-Encoding: base64\r\n", "SGVsbG", "", "broken Base64 encoding"},
      {"Content-Transfer-Encoding: quoted-printable\r\n", "a=G1\r\n", "", "broken quoted-printable encoding"},
      {"Content-Transfer-Encoding: x-uuencode\r\n", "x", "", "unknown transfer encoding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.headers) + c.body);
    // The "\r\n" ends the header. When the case's headers are empty, it directly follows the
    // Subject line.
    const T_MailText m = ReadMailText(std::string("Subject: s\r\n") + c.headers + "\r\n" + c.body);
    EXPECT_EQ(m.Body, c.expected);
    EXPECT_EQ(m.BodyError, c.error);
    EXPECT_EQ(m.Subject, "s");
  }
}

// Encoded words decode to UTF-8; for example ISO-8859-1 "=F6" becomes C3 B6. Blanks between two
// adjacent encoded words are dropped, other text between them stays, and any malformed word is
// kept literally.
TEST(DecodeHeaderWords, WellFormedWordsOnly) {
  struct Case {
    const char* value;
    const char* expected;
  };
  const Case cases[] = {
      {"Job 12", "Job 12"},
      {"J\xFFob", "J\xFFob"},
      {"=?ISO-8859-1?Q?J=F6b_12?=", "J\xC3\xB6" "b 12"},
      {"=?utf-8?b?Sm9iIDEy?=", "Job 12"},
      {"=?UTF-8?Q?a?= =?UTF-8?Q?b?=", "ab"},
      {"=?UTF-8?Q?a?= x =?UTF-8?Q?b?=", "a x b"},
      {"GSM =?UTF-8*en?Q?17?= end", "GSM 17 end"},
      {"=?UTF-8?Q?" "?=", ""},  // empty text
      // Not decoded: stays as it is.
      {"Job =?x", "Job =?x"},
      {"=?nosuch?Q?abc?=", "=?nosuch?Q?abc?="},
      {"=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
      {"=?UTF-8?Q?=ZZ?=", "=?UTF-8?Q?=ZZ?="},
      {"=?UTF-8?B?QUJ?=", "=?UTF-8?B?QUJ?="},
      {"=?UTF-8?Q?a b?=", "=?UTF-8?Q?a b?="},
      {"=?" "?Q?a?=", "=?" "?Q?a?="},  // empty character set
      {"=?=?=?=?", "=?=?=?=?"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeHeaderWords(c.value), c.expected) << c.value;
}

// Blanks and line ends anywhere are skipped. The rest must be a multiple of four characters with
// padding only at the end; any other character makes the call return false.
TEST(DecodeBase64Transfer, StrictAboutBrokenText) {
  struct Case {
    const char* text;
    bool ok;
    std::string bytes;
  };
  const Case cases[] = {
      {"", true, ""},
      {"QUJD", true, "ABC"},
      {"QUI=", true, "AB"},
      {"QQ==", true, "A"},
      {" QU\r\nJD \t", true, "ABC"},
      {"QQ==\r\n", true, "A"},
      {"//79", true, "\xFF\xFE\xFD"},
      {"QUJ", false, ""},
      {"Q", false, ""},
      {"QQ=", false, ""},
      {"Q===", false, ""},
      {"QQ==QUJD", false, ""},
      {"QU=D", false, ""},
      {"QUJ*", false, ""},
      {"QUJD\xFF", false, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(DecodeBase64Transfer(c.text, out), c.ok) << c.text;
    // Bytes are compared only on success; what out holds after a failure is left unchecked.
    if (c.ok) {
      EXPECT_EQ(Hex(out), Hex(c.bytes)) << c.text;
    }
  }
}

// An "=" followed by optional blanks and a line end is a soft break, CRLF becomes "\n", and blanks
// before a line end are dropped. A trailing "=" is accepted. A short or non-hex escape, or "="
// before a blank or a bare CR, fails.
TEST(DecodeQuotedPrintableTransfer, StrictAboutBrokenEscapes) {
  struct Case {
    const char* text;
    bool ok;
    const char* bytes;
  };
  const Case cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"a=3Db\r\n", true, "a=b\n"},
      {"caf=c3=a9", true, "caf\xC3\xA9"},
      {"soft=\r\nbreak\r\n", true, "softbreak\n"},
      {"soft= \t\r\nbreak", true, "softbreak"},
      {"trailing  \t\r\nnext", true, "trailing\nnext"},
      {"end=", true, "end"},
      {"a=4", false, ""},
      {"a=G0", false, ""},
      {"a= b", false, ""},
      {"a=\rb\r\n", false, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    // The return value is checked first; the output is compared only for cases that expect
    // success.
    EXPECT_EQ(DecodeQuotedPrintableTransfer(c.text, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.bytes) << c.text;
    }
  }
}

}  // namespace
}  // namespace lumbro
