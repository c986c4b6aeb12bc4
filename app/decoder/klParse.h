// Splitting a data mail's body: cleaning, commands ("#"), variables ("/")
// and name=value pairs, with the string tokenizer they run on.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace lumbro {

// Splits a text at any of a set of delimiter characters. Positions count
// from 1. Runs of delimiters count as one, so empty tokens never occur.
// hasMoreTokens is true only while the text is longer than the position,
// so a last token of one character at the very end is not returned.
class TStringTokenizer {
 public:
  TStringTokenizer(std::u16string text, std::u16string delimiters);

  bool hasMoreTokens() const;
  std::u16string nextToken();

  size_t FPos() const { return fPos_; }

 private:
  bool IsDelimiter(size_t pos) const;  // pos counts from 1
  void SkipDelimiters();

  std::u16string fText_;
  std::u16string fDelimiters_;
  size_t fPos_ = 1;
};

std::unique_ptr<TStringTokenizer> StringTokenizer(const std::u16string& text,
                                                  const std::u16string& delimiters);

// The parser keeps no state. The lists it returns are values the caller owns.
class T_Parser {
 public:
  // The characters with codes 32 to 254, in order; the rest are dropped
  // (line breaks, tabs, other controls, everything from 255 up).
  std::u16string cleanText(const std::u16string& text) const;
  // The commands of a cleaned body (delimiter "#").
  std::vector<std::u16string> getCommands(const std::u16string& text) const;
  // The variables of one command (delimiter "/"); the first is the letter.
  std::vector<std::u16string> getVariables(const std::u16string& command) const;
  // [name, value] split at the first "="; empty when there is no "=".
  std::vector<std::u16string> getValues(const std::u16string& variable) const;

 private:
  static std::vector<std::u16string> Tokens(const std::u16string& text, const std::u16string& delimiters);
};

}  // namespace lumbro
