// Number formats and edit masks.
#include "rtl/rtlMaskFormat.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <vector>

#include "rtl/rtlFormat.h"

namespace lumbro {

namespace {

// Splits at each semicolon outside quotes, and the quotes stay in the pieces for FormatSection:
// "0.00;(0.00);'zero'" gives three sections, and an empty format gives one empty section.
std::vector<std::string> Sections(const std::string& format) {
  std::vector<std::string> out(1);
  char quote = 0;
  for (char c : format) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';') {
      out.emplace_back();
      continue;
    }
    out.back() += c;
  }
  return out;
}

std::string FormatSection(const std::string& section, long double value) {
  // The digit pattern and the text around it.
  std::string prefix, suffix;
  int intZeros = 0, fracZeros = 0, fracHashes = 0;
  bool inNumber = false, afterNumber = false, point = false, thousands = false;
  char quote = 0;
  for (char c : section) {
    if (quote) {
      if (c == quote) quote = 0;
      else (afterNumber || inNumber ? suffix : prefix) += c;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      if (inNumber) afterNumber = true, inNumber = false;
      continue;
    }
    // A comma is a grouping mark only before the point; after it, the comma is literal and ends
    // the digits. Once literal text follows the digits, later pattern characters become suffix
    // text too.
    const bool pattern = !afterNumber && (c == '0' || c == '#' || c == '.' || (c == ',' && !point));
    if (pattern) {
      inNumber = true;
      if (c == '.') point = true;
      else if (c == ',') thousands = true;
      else if (point) (c == '0' ? fracZeros : fracHashes)++;
      else if (c == '0') intZeros++;
      continue;
    }
    if (inNumber) afterNumber = true, inNumber = false;
    (afterNumber ? suffix : prefix) += c;
  }
  // A section with no pattern character is returned as its literal text.
  if (!afterNumber && !inNumber && intZeros == 0 && !point) return prefix;  // no digits at all
  const int decimals = fracZeros + fracHashes;
  char buf[128];
  // Half away from zero, as people round.
  const long double scale = std::pow(10.0L, decimals);
  // The value is formatted without its sign, and FormatFloat adds the minus or picks the negative
  // section: 0.125 with "0.00" rounds to 0.13.
  std::snprintf(buf, sizeof buf, "%.*Lf", decimals, std::round(std::fabs(value) * scale) / scale);
  std::string digits = buf, frac;
  if (const auto dot = digits.find('.'); dot != std::string::npos) {
    frac = digits.substr(dot + 1);
    digits.erase(dot);
  }
  while (static_cast<int>(frac.size()) > fracZeros && !frac.empty() && frac.back() == '0') frac.pop_back();
  // With no integer '0', a zero integer part prints nothing, so 0.5 with "#.#" gives ".5".
  if (digits == "0" && intZeros == 0) digits.clear();
  while (static_cast<int>(digits.size()) < intZeros) digits.insert(digits.begin(), '0');
  if (thousands) {
    const char sep = FormatSettings().ThousandSeparator;
    // Inserts a separator every three digits from the right: 1234567 gives 1,234,567.
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), 1, sep);
  }
  std::string number = digits;
  if (!frac.empty()) number += FormatSettings().DecimalSeparator + frac;
  return prefix + number + suffix;
}

}  // namespace

std::string FormatFloat(const std::string& Format, long double Value) {
  if (Format.empty()) {
    char buf[64];
    // With no format, the value gets 15 significant digits in %g style, and the point is replaced
    // by the decimal separator.
    std::snprintf(buf, sizeof buf, "%.15Lg", Value);
    std::string s = buf;
    for (char& c : s)
      if (c == '.') c = FormatSettings().DecimalSeparator;
    return s;
  }
  const std::vector<std::string> sections = Sections(Format);
  // Zero is judged after rounding to the first section's decimals.
  const std::string first = FormatSection(sections[0], Value);
  bool zero = true;
  // Every character counts in this test, including the literal text of the section.
  for (char c : first)
    if (c >= '1' && c <= '9') zero = false;
  // The zero section is formatted from 0, so it never shows a minus sign.
  if (zero && sections.size() > 2 && !sections[2].empty()) return FormatSection(sections[2], 0);
  // A negative value that rounds to zero prints as the first section, with no minus.
  if (Value < 0 && !zero) {
    // The negative section gets the value without its sign, so "(0.00)" shows -2 as (2.00).
    if (sections.size() > 1 && !sections[1].empty()) return FormatSection(sections[1], Value);
    return "-" + first;
  }
  return first;
}

std::string FormatMaskText(const std::string& EditMask, const std::string& Value) {
  // Picture, save-literals flag and blank character.
  std::string picture = EditMask;
  bool saveLiterals = true;
  char blank = '_';
  if (const auto p1 = picture.find(';'); p1 != std::string::npos) {
    std::string rest = picture.substr(p1 + 1);
    picture.erase(p1);
    const auto p2 = rest.find(';');
    // Only a field that reads exactly "0" turns off keeping literals; an empty field leaves it on.
    saveLiterals = rest.substr(0, p2) != "0";
    if (p2 != std::string::npos && p2 + 1 < rest.size()) blank = rest[p2 + 1];
  }
  if (!picture.empty() && picture[0] == '!') picture.erase(0, 1);
  std::string out;
  std::size_t at = 0;
  int caseMode = 0;  // 1 upper, -1 lower
  for (std::size_t i = 0; i < picture.size(); ++i) {
    const char m = picture[i];
    if (m == '>' ) {
      caseMode = 1;
      continue;
    }
    if (m == '<') {
      if (i + 1 < picture.size() && picture[i + 1] == '>') ++i, caseMode = 0;
      else caseMode = -1;
      continue;
    }
    bool literal = std::string("09#LlAaCc").find(m) == std::string::npos;
    char lit = m;
    if (m == '\\' && i + 1 < picture.size()) {
      lit = picture[++i];
      literal = true;
    }
    if (literal) {
      // With literals saved, Value holds them too, and a matching one is stepped over: mask "(000)
      // 000;1;_" with "(555) 12" gives "(555) 12_".
      if (saveLiterals && at < Value.size() && Value[at] == lit) ++at;
      out += lit;
      continue;
    }
    // Once Value runs out, each remaining mask character takes the blank character.
    char c = at < Value.size() ? Value[at++] : blank;
    if (caseMode > 0) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    else if (caseMode < 0) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out += c;
  }
  return out;
}

}  // namespace lumbro
