// Splitting a data mail's body: cleaning, commands ("#"), variables ("/")
// and name=value pairs, with the string tokenizer they run on.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumbro {

// Splits a text at any of a set of delimiter characters. Positions count
// from 1. Runs of delimiters count as one, so empty tokens never occur.
// hasMoreTokens is true only while the text is longer than the position,
// so a last token of one character at the very end is not returned.
// The tokens are views into the text, which must outlive the walker.
template <class CharT>
class TTokenWalker {
 public:
  using View = std::basic_string_view<CharT>;

  TTokenWalker(View text, View delimiters) : fText_(text), fDelimiters_(delimiters) { SkipDelimiters(); }

  bool hasMoreTokens() const { return fText_.size() > fPos_; }

  View nextToken() {
    if (fPos_ > fText_.size()) return {};
    const size_t start = fPos_ - 1;
    size_t end = fDelimiters_.size() == 1 ? fText_.find(fDelimiters_[0], start)
                                          : fText_.find_first_of(fDelimiters_, start);
    if (end == View::npos) end = fText_.size();
    fPos_ = end + 1;
    SkipDelimiters();
    return fText_.substr(start, end - start);
  }

  size_t FPos() const { return fPos_; }

 private:
  void SkipDelimiters() {
    // One delimiter (what the decoder splits at) is compared directly.
    if (fDelimiters_.size() == 1) {
      const CharT delimiter = fDelimiters_[0];
      while (fPos_ <= fText_.size() && fText_[fPos_ - 1] == delimiter) ++fPos_;
      return;
    }
    while (fPos_ <= fText_.size() && fDelimiters_.find(fText_[fPos_ - 1]) != View::npos) ++fPos_;
  }

  View fText_;
  View fDelimiters_;
  size_t fPos_ = 1;
};

// The tokenizer over wide text that it holds itself.
class TStringTokenizer {
 public:
  TStringTokenizer(std::u16string text, std::u16string delimiters);
  // The walker looks into the held texts: no copies.
  TStringTokenizer(const TStringTokenizer&) = delete;
  TStringTokenizer& operator=(const TStringTokenizer&) = delete;

  bool hasMoreTokens() const { return fWalker_.hasMoreTokens(); }
  std::u16string nextToken() { return std::u16string(fWalker_.nextToken()); }

  size_t FPos() const { return fWalker_.FPos(); }

 private:
  std::u16string fText_;
  std::u16string fDelimiters_;
  TTokenWalker<char16_t> fWalker_;
};

std::unique_ptr<TStringTokenizer> StringTokenizer(const std::u16string& text,
                                                  const std::u16string& delimiters);

// The parser keeps no state. The lists it returns are values the caller owns.
class T_Parser {
 public:
  // The characters with codes 32 to 254, in order; the rest are dropped
  // (line breaks, tabs, other controls, everything from 255 up).
  std::u16string cleanText(const std::u16string& text) const;
  // The same on bytes (codes 32 to 254).
  std::string cleanBytes(std::string_view bytes) const;
  // cleanBytes written to out, which has room for bytes.size() characters
  // and must not overlap bytes; returns the length written.
  static size_t cleanBytesTo(std::string_view bytes, char* out);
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
