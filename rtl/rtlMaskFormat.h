// Number formats and edit masks of the column layer, a subset of the usual
// picture strings. Separators come from FormatSettings(), never from the
// process locale.
#pragma once

#include <string>

namespace lumbro {

// Up to three sections "positive;negative;zero". In a section "0" is a
// digit always shown, "#" a digit shown when significant, "." the decimal
// separator, "," (anywhere before it) thousands grouping; text in single
// or double quotes and any other character are copied. A negative value
// without its own section gets a leading "-". An empty format gives the
// shortest text of the value.
std::string FormatFloat(const std::string& Format, long double Value);

// An edit mask "[!]picture[;save[;blank]]": in the picture "0" (digit),
// "9" (digit or blank), "#" (digit, sign or blank), "L"/"l" (letter),
// "A"/"a" (letter or digit), "C"/"c" (any character) take characters of
// the value; ">" and "<" switch to upper and lower case, "<>" back to
// as-is; "\" makes the next character a literal; anything else is a
// literal. With save "1" the value carries the literals and they are
// matched; otherwise they are inserted. Missing characters show as the
// blank character ("_" by default).
std::string FormatMaskText(const std::string& EditMask, const std::string& Value);

}  // namespace lumbro
