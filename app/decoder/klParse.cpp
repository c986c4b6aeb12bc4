// Splits a data mail's body into commands, variables and name=value pairs.
#include "app/decoder/klParse.h"

#include <cstdint>
#include <cstring>

namespace lumbro {

TStringTokenizer::TStringTokenizer(std::u16string text, std::u16string delimiters)
    : fText_(std::move(text)), fDelimiters_(std::move(delimiters)), fWalker_(fText_, fDelimiters_) {}

std::unique_ptr<TStringTokenizer> StringTokenizer(const std::u16string& text,
                                                  const std::u16string& delimiters) {
  return std::make_unique<TStringTokenizer>(text, delimiters);
}

std::u16string T_Parser::cleanText(const std::u16string& text) const {
  std::u16string clean;
  clean.reserve(text.size());
  for (const char16_t c : text) {
    // Codes 32 to 254 inclusive survive. The reserve is the upper bound, reached when nothing is
    // dropped.
    if (c >= 32 && c <= 254) clean += c;
  }
  return clean;
}

namespace {

// True when one of the 8 bytes is below 32 or 255.
bool HasDroppedByte(uint64_t eight) {
  constexpr uint64_t ones = 0x0101010101010101;
  constexpr uint64_t highs = 0x8080808080808080;
  // The usual word tests: "some byte below 32" on the bytes, "some byte
  // zero" on their complement (255 -> 0).
  const uint64_t below32 = (eight - ones * 32) & ~eight & highs;
  // A nonzero result only sends the eight bytes to the per-byte loop below, which decides each
  // byte on its own.
  const uint64_t inv = ~eight;
  const uint64_t is255 = (inv - ones) & ~inv & highs;
  return (below32 | is255) != 0;
}

}  // namespace

std::string T_Parser::cleanBytes(std::string_view bytes) const {
  std::string clean(bytes.size(), '\0');
  // The buffer starts at the input's size, the most that can be kept, and shrinks to what
  // cleanBytesTo wrote.
  clean.resize(cleanBytesTo(bytes, clean.data()));
  return clean;
}

size_t T_Parser::cleanBytesTo(std::string_view bytes, char* out) {
  size_t n = 0;
  size_t i = 0;
  // Runs of kept bytes go eight at a time.
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t eight;
    std::memcpy(&eight, bytes.data() + i, 8);
    if (!HasDroppedByte(eight)) {
      std::memcpy(out + n, &eight, 8);
      n += 8;
      continue;
    }
    for (size_t k = i; k < i + 8; ++k) {
      out[n] = bytes[k];
      // Every byte is written at n, but n moves only for a kept one, so the next byte overwrites a
      // dropped one. The unsigned subtraction wraps low codes high: 10 gives 234 and 255 gives
      // 223, both above 222, while 254 gives 222 and stays.
      n += static_cast<unsigned char>(static_cast<unsigned char>(bytes[k]) - 32) <= 254 - 32;
    }
  }
  for (; i < bytes.size(); ++i) {
    out[n] = bytes[i];
    n += static_cast<unsigned char>(static_cast<unsigned char>(bytes[i]) - 32) <= 254 - 32;
  }
  return n;
}

std::vector<std::u16string> T_Parser::Tokens(const std::u16string& text, const std::u16string& delimiters) {
  std::vector<std::u16string> tokens;
  TTokenWalker<char16_t> walker(text, delimiters);
  while (walker.hasMoreTokens()) tokens.emplace_back(walker.nextToken());
  return tokens;
}

std::vector<std::u16string> T_Parser::getCommands(const std::u16string& text) const {
  return Tokens(text, u"#");
}

std::vector<std::u16string> T_Parser::getVariables(const std::u16string& command) const {
  return Tokens(command, u"/");
}

std::vector<std::u16string> T_Parser::getValues(const std::u16string& variable) const {
  const size_t eq = variable.find(u'=');
  // The split is at the first "=" only: "a=b=c" gives "a" and "b=c", and "=x" gives an empty name.
  if (eq == std::u16string::npos) return {};
  return {variable.substr(0, eq), variable.substr(eq + 1)};
}

}  // namespace lumbro
