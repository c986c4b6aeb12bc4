// Reads a retrieved mail's header fields and decodes its body.
#include "app/decoder/klMailText.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

#include "rtl/rtlStringList.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSpace(char c) { return IsBlank(c) || c == '\r' || c == '\n'; }

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The next line of text from pos: its bytes without the LF and one CR
// before it; pos moves past the LF.
std::string_view NextLine(std::string_view text, size_t& pos) {
  const size_t end = text.find('\n', pos);
  std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
  pos = end == std::string_view::npos ? text.size() : end + 1;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Calls field(name, value) for each header field in order, values unfolded
// (line breaks removed, the blanks that start a continuation kept) and
// trimmed. A line that is neither a field nor a continuation is passed
// over. Returns where the body starts (the text's end when there is none).
template <typename Field>
size_t ReadHeader(std::string_view raw, Field field) {
  size_t pos = 0;
  std::string_view name;
  std::string value;
  bool open = false;
  auto flush = [&] {
    if (open) field(TrimSpace(name), TrimSpace(value));
    open = false;
  };
  while (pos < raw.size()) {
    const std::string_view line = NextLine(raw, pos);
    if (line.empty()) break;
    if (IsBlank(line.front())) {
      if (open) value += line;
      continue;
    }
    flush();
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    name = line.substr(0, colon);
    value.assign(line.substr(colon + 1));
    open = true;
  }
  flush();
  return pos;
}

// bytes in the character set charset as UTF-8; false when the set is
// unknown. A byte that is not valid in the set becomes U+FFFD.
bool CharsetToUtf8(std::string_view charset, std::string_view bytes, std::string& out) {
  // Plain names only: no "//" options of iconv come in from a mail.
  if (charset.empty() || charset.size() > 40) return false;
  for (char c : charset) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == ':';
    if (!plain) return false;
  }
  const iconv_t cd = ::iconv_open("UTF-8", std::string(charset).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.clear();
  std::string input(bytes);
  char* in = input.data();
  size_t inLeft = input.size();
  char buffer[256];
  while (inLeft > 0) {
    char* o = buffer;
    size_t oLeft = sizeof buffer;
    const size_t done = ::iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buffer, static_cast<size_t>(o - buffer));
    if (done != static_cast<size_t>(-1) || (errno == E2BIG && o != buffer)) continue;
    // An invalid or incomplete sequence: one byte is given up.
    out += "\xEF\xBF\xBD";
    ++in;
    --inLeft;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  char* o = buffer;
  size_t oLeft = sizeof buffer;
  ::iconv(cd, nullptr, nullptr, &o, &oLeft);  // the end of a shifted state
  out.append(buffer, static_cast<size_t>(o - buffer));
  ::iconv_close(cd);
  return true;
}

// The text of one encoded word in UTF-8; false when it cannot be decoded.
bool DecodeWord(std::string_view charset, char encoding, std::string_view text, std::string& out) {
  charset = charset.substr(0, charset.find('*'));  // a language suffix
  std::string bytes;
  if (encoding == 'B' || encoding == 'b') {
    if (!DecodeBase64Transfer(text, bytes)) return false;
  } else {
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '_') {
        bytes += ' ';
      } else if (text[i] == '=') {
        if (i + 2 >= text.size() || HexDigit(text[i + 1]) < 0 || HexDigit(text[i + 2]) < 0) return false;
        bytes += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
        i += 2;
      } else {
        bytes += text[i];
      }
    }
  }
  return CharsetToUtf8(charset, bytes, out);
}

bool HasSpace(std::string_view s) {
  for (char c : s) {
    if (IsSpace(c)) return true;
  }
  return false;
}

}  // namespace

std::string DecodeHeaderWords(std::string_view value) {
  std::string out;
  size_t afterWord = std::string::npos;  // out's size after the last decoded word
  size_t i = 0;
  while (i < value.size()) {
    // =?charset?B|Q?text?=, no blanks inside
    size_t end = std::string_view::npos;
    std::string_view charset, text;
    char encoding = 0;
    if (value.compare(i, 2, "=?") == 0) {
      const size_t q1 = value.find('?', i + 2);
      if (q1 != std::string_view::npos && q1 > i + 2 && q1 + 2 < value.size() && value[q1 + 2] == '?') {
        encoding = value[q1 + 1];
        const size_t q3 = value.find('?', q1 + 3);
        if ((encoding == 'B' || encoding == 'b' || encoding == 'Q' || encoding == 'q') &&
            q3 != std::string_view::npos && q3 + 1 < value.size() && value[q3 + 1] == '=') {
          charset = value.substr(i + 2, q1 - i - 2);
          text = value.substr(q1 + 3, q3 - q1 - 3);
          end = q3 + 2;
        }
      }
    }
    std::string decoded;
    if (end != std::string_view::npos && !HasSpace(charset) && !HasSpace(text) &&
        DecodeWord(charset, encoding, text, decoded)) {
      // Blanks between two encoded words are not part of the text.
      if (afterWord != std::string::npos && TrimSpace(std::string_view(out).substr(afterWord)).empty()) {
        out.resize(afterWord);
      }
      out += decoded;
      afterWord = out.size();
      i = end;
    } else {
      out += value[i++];
    }
  }
  return out;
}

bool DecodeBase64Transfer(std::string_view text, std::string& out) {
  out.clear();
  uint32_t bits = 0;
  int digits = 0;   // of the group being read
  int padding = 0;  // "=" of the group being read
  bool ended = false;
  for (char c : text) {
    if (IsSpace(c)) continue;
    if (ended) return false;
    if (c == '=') {
      if (digits < 2) return false;
      if (digits + ++padding == 4) {
        out += static_cast<char>(digits == 2 ? bits >> 4 : bits >> 10);
        if (digits == 3) out += static_cast<char>(bits >> 2);
        ended = true;
      }
      continue;
    }
    const int d = Base64Digit(c);
    if (d < 0 || padding > 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(d);
    if (++digits == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
      digits = 0;
    }
  }
  return ended || (digits == 0 && padding == 0);
}

bool DecodeQuotedPrintableTransfer(std::string_view text, std::string& out) {
  out.clear();
  size_t pos = 0;
  while (pos < text.size()) {
    std::string_view line = NextLine(text, pos);
    const bool lineBreak = text[pos - 1] == '\n';
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    bool soft = false;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '=') {
        out += line[i];
      } else if (i + 1 == line.size()) {
        soft = true;
      } else if (i + 2 < line.size() && HexDigit(line[i + 1]) >= 0 && HexDigit(line[i + 2]) >= 0) {
        out += static_cast<char>(HexDigit(line[i + 1]) * 16 + HexDigit(line[i + 2]));
        i += 2;
      } else {
        return false;
      }
    }
    if (lineBreak && !soft) out += '\n';
  }
  return true;
}

T_MailText ReadMailText(std::string_view raw) {
  T_MailText mail;
  std::string contentType, encoding;
  bool seenId = false, seenSubject = false, seenFrom = false, seenType = false, seenEncoding = false;
  auto take = [](bool& seen, std::string& to, std::string_view value) {
    if (!seen) to.assign(value);
    seen = true;
  };
  const size_t bodyStart = ReadHeader(raw, [&](std::string_view name, std::string_view value) {
    if (SameText(name, "Message-ID")) take(seenId, mail.MessageId, value);
    else if (SameText(name, "Subject")) take(seenSubject, mail.Subject, value);
    else if (SameText(name, "From")) take(seenFrom, mail.From, value);
    else if (SameText(name, "Content-Type")) take(seenType, contentType, value);
    else if (SameText(name, "Content-Transfer-Encoding")) take(seenEncoding, encoding, value);
  });
  mail.Subject = DecodeHeaderWords(mail.Subject);
  mail.From = DecodeHeaderWords(mail.From);

  const std::string_view body = raw.substr(bodyStart);
  const std::string type = AnsiLowerCase(TrimSpace(std::string_view(contentType).substr(0, contentType.find(';'))));
  encoding = AnsiLowerCase(TrimSpace(encoding));
  std::string content;
  if (type.rfind("multipart/", 0) == 0) {
    mail.BodyError = "multi-part content";
  } else if (encoding.empty() || encoding == "7bit" || encoding == "8bit" || encoding == "binary") {
    content.assign(body);
  } else if (encoding == "base64") {
    if (!DecodeBase64Transfer(body, content)) mail.BodyError = "broken Base64 encoding";
  } else if (encoding == "quoted-printable") {
    if (!DecodeQuotedPrintableTransfer(body, content)) mail.BodyError = "broken quoted-printable encoding";
  } else {
    mail.BodyError = "unknown transfer encoding";
  }
  if (mail.BodyError.empty()) {
    TStringList lines;
    lines.SetText(content);
    mail.Body = lines.Text();
  }
  return mail;
}

}  // namespace lumbro
