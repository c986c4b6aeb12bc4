// Character case of text in a code page, and the case modes of columns.
#pragma once

#include <string>
#include <string_view>

#include "db/client/IB_CharSetText.h"

namespace lumbro {

// ---- Character case -------------------------------------------------------

enum TIB_CharCase { ccNormal, ccUpperCase, ccLowerCase, ccProperCase, ccFirstUpperCase };

// Case of `c` given the character before it (#0 at the start of a text).
// The 8-bit form follows the code page of the text (the system code page
// unless given): in UTF-8 and the other multi-byte code pages a byte above
// 127 is part of a character and stays as it is.
char ConvCharCase(char previous, char c, TIB_CharCase charCase, int codePage = SystemCodePage());
char16_t ConvCharCase(char16_t previous, char16_t c, TIB_CharCase charCase);

// Case of 8-bit text in a code page (the system code page unless given).
// Single-byte code pages use the Latin-1 table; UTF-8 and the other
// multi-byte code pages change whole characters (by the wide rules), never
// one byte of a character. A character whose other case takes another
// number of bytes, and bytes that form no valid character, stay as they
// are, so the text keeps its length and positions in it stay valid.
std::string CodePageUpperCase(std::string_view text, int codePage = SystemCodePage());
std::string CodePageLowerCase(std::string_view text, int codePage = SystemCodePage());

// ---- Case as the server's UPPER() sees it ---------------------------------

// The code page of the program text that holds a value of a character set:
// the Unicode sets arrive converted to the system code page, the others as
// the server sends them; NONE and sets without a code page count as the
// system code page.
int TextCodePage(int charId);

// Text of a code page (0: the system code page) as code points, each
// upper-cased by the simple mapping of the Unicode data: one character for
// one, as the server's UPPER() does it. A byte that forms no character of
// the code page stays apart as a code above U+10FFFF, equal only to itself.
std::u32string UnicodeUpperCase(std::string_view text, int codePage);
// The same, back in the code page; a character whose upper case the code
// page lacks, and a byte that forms no character, stay as they are.
std::string UnicodeUpperCaseText(std::string_view text, int codePage);
// Case-insensitive comparison of two texts of a code page by their
// upper-cased code points: -1, 0 or 1.
int CompareTextNoCase(std::string_view a, std::string_view b, int codePage);

// A searched value folded once for the many texts it meets: a locate's or a
// filter's value is compared with every row, and folding it anew for each
// would cost as much as folding the row. The rows fold as they are read,
// character by character, by the same rules; nothing is allocated per row
// except in the multi-byte code pages other than UTF-8.
class TIB_NoCaseText {
 public:
  TIB_NoCaseText(std::string_view text, int codePage);
  const std::string& Text() const { return FText; }
  // The code page it was folded in (0 resolved to the system's).
  int CodePage() const { return FCodePage; }
  const std::u32string& Upper() const { return FUpper; }     // UnicodeUpperCase
  const std::string& UpperText() const { return FUpperText; }  // UnicodeUpperCaseText

 private:
  std::string FText;
  int FCodePage;
  std::u32string FUpper;
  std::string FUpperText;
};

// CompareTextNoCase(text, value.Text(), value.CodePage()).
int CompareTextNoCase(std::string_view text, const TIB_NoCaseText& value);
// Whether the upper-cased code points of text begin with those of prefix:
// whole characters, so "Á" does not begin "あ".
bool StartsWithNoCase(std::string_view text, const TIB_NoCaseText& prefix);
// AnsiCompareStr(UnicodeUpperCaseText(text, value.CodePage()), value.UpperText()).
int CompareUpperCaseText(std::string_view text, const TIB_NoCaseText& value);
// Whether UnicodeUpperCaseText(text, prefix.CodePage()) begins with the
// bytes of prefix.UpperText().
bool UpperCaseTextStartsWith(std::string_view text, const TIB_NoCaseText& prefix);

}  // namespace lumbro
