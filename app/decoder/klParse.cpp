#include "app/decoder/klParse.h"

namespace lumbro {

TStringTokenizer::TStringTokenizer(std::u16string text, std::u16string delimiters)
    : fText_(std::move(text)), fDelimiters_(std::move(delimiters)) {
  SkipDelimiters();
}

bool TStringTokenizer::IsDelimiter(size_t pos) const {
  return fDelimiters_.find(fText_[pos - 1]) != std::u16string::npos;
}

void TStringTokenizer::SkipDelimiters() {
  while (fPos_ <= fText_.size() && IsDelimiter(fPos_)) ++fPos_;
}

bool TStringTokenizer::hasMoreTokens() const { return fText_.size() > fPos_; }

std::u16string TStringTokenizer::nextToken() {
  if (fPos_ > fText_.size()) return {};
  const size_t start = fPos_;
  while (fPos_ <= fText_.size() && !IsDelimiter(fPos_)) ++fPos_;
  std::u16string token = fText_.substr(start - 1, fPos_ - start);
  SkipDelimiters();
  return token;
}

std::unique_ptr<TStringTokenizer> StringTokenizer(const std::u16string& text,
                                                  const std::u16string& delimiters) {
  return std::make_unique<TStringTokenizer>(text, delimiters);
}

std::u16string T_Parser::cleanText(const std::u16string& text) const {
  std::u16string clean;
  clean.reserve(text.size());
  for (const char16_t c : text) {
    if (c >= 32 && c <= 254) clean += c;
  }
  return clean;
}

std::vector<std::u16string> T_Parser::Tokens(const std::u16string& text, const std::u16string& delimiters) {
  std::vector<std::u16string> tokens;
  TStringTokenizer tokenizer(text, delimiters);
  while (tokenizer.hasMoreTokens()) tokens.push_back(tokenizer.nextToken());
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
  if (eq == std::u16string::npos) return {};
  return {variable.substr(0, eq), variable.substr(eq + 1)};
}

}  // namespace lumbro
