// Character sets of the client API and text in them: ids, names, code pages,
// bytes per character, and conversions to and from program and wide text.
// Failures raise std::runtime_error with the message table's texts.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/client/IB_Header.h"

namespace lumbro {

// ---- Character sets -------------------------------------------------------

// The UTF-8 code page.
inline constexpr int kCpUtf8 = 65001;

struct TIB_CharSetInfo {
  int Id;
  const char* Name;    // the server's name of the set
  int CodePage;        // 0: none, the system code page applies
  int BytesPerChar;    // the server's maximum bytes per character
  bool KnownByName;    // GetCharIDFromCharSet knows the name
};

// Every character set that the layer has an id constant for.
std::span<const TIB_CharSetInfo> CharSetTable();

// Id of a character-set name (any case); the empty name is NONE (0); an
// unknown name gives ZUR_UNDEFINED_ID (-1).
int GetCharIDFromCharSet(std::string_view charSet);
// Code page of a character-set id; 0 when the id has none.
int GetCodepageFromCharID(int charId);
// Maximum bytes per character of a character-set id; 1 for unknown ids.
int GetBytesPerChar(int charId);

// The code page of the program's own 8-bit text (UTF-8 unless set).
int SystemCodePage();
void SetSystemCodePage(int codePage);

// Program text to bytes of a character set and back. Only UNICODE_FSS and
// UTF8 convert (from and to the system code page); other sets pass the
// bytes as they are. Bytes that are not valid UTF-8 decode to themselves.
std::string zurEncodeA(int charId, std::string_view text);
std::string zurEncodeA(std::string_view charSet, std::string_view text);
std::string zurDecodeA(int charId, std::string_view bytes);
std::string zurDecodeA(std::string_view charSet, std::string_view bytes);

// Wide text to bytes of a character set and back, by the set's code page
// (the system code page when it has none). OCTETS keeps the raw UTF-16LE
// memory. Characters the code page lacks become '?'; invalid bytes decode
// to U+FFFD.
std::string zurEncodeW(int charId, std::u16string_view text);
std::u16string zurDecodeW(int charId, std::string_view bytes);
// As zurEncodeW, but nothing when the set lacks a character of the text:
// for values that must reach the database as given or not at all.
std::optional<std::string> zurEncodeWExact(int charId, std::u16string_view text);

// Bytes in a code page to wide text. Strict: nothing for invalid input;
// otherwise invalid bytes become U+FFFD.
std::optional<std::u16string> DecodeCodePage(int codePage, std::string_view bytes, bool strict);
// Wide text to bytes of a code page; what the code page lacks becomes '?'.
std::string EncodeCodePage(int codePage, std::u16string_view text);
// Strict: nothing when the code page lacks a character; otherwise as above.
std::optional<std::string> EncodeCodePage(int codePage, std::u16string_view text, bool strict);

}  // namespace lumbro
