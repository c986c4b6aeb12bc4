// Search words of free text: a name, an address or a title becomes a list of
// upper-case words (and variants of them) by which a text column can be
// searched. Punctuation is normalised, numbers are also spelled as English
// words, symbols are also written as words, and a word that holds a joining
// character is also added without it and, when they are long enough, as its
// separate parts.
#pragma once

#include <memory>
#include <string>

#include "db/client/IB_StringList.h"
#include "rtl/rtlObject.h"
#include "rtl/rtlStringList.h"

namespace lumbro {

class TIB_ParseWordList : public TObject {
 public:
  TIB_ParseWordList();
  ~TIB_ParseWordList() override;
  TIB_ParseWordList(const TIB_ParseWordList&) = delete;
  TIB_ParseWordList& operator=(const TIB_ParseWordList&) = delete;

  // Fills AWordList (cleared first, inside one update bracket) with the
  // search words of AText, each once, in the order they were found.
  virtual void Execute(const std::string& AText, TStringList& AWordList);

  // The distinct special characters of AText, each once, in the order of
  // their first occurrence.
  virtual void SpecialCharIndex(const std::string& AText, std::string& Specials) const;

  // Longest word kept; a longer word is cut to it. 0 (the default) keeps
  // every word whole.
  int MaxWordLen() const { return FMaxWordLen; }
  void SetMaxWordLen(int value) { FMaxWordLen = value < 0 ? 0 : value; }

  // Symbol-to-word links ("&=AND" ...), sorted.
  const TIB_StringList& SymbolWordList() const { return FSymbolWordList; }

  static bool IsAnsiAlpha(char c);
  static bool IsAnsiAlphaUp(char c);
  static bool IsNumUndQues(char c);

 protected:
  // Adds one word and its variants to the running Execute's list.
  virtual void SysAddWord(const std::string& AWord);

 private:
  void AddOnce(const std::string& AWord);
  void AddNumberWords(const std::string& ADigits);
  std::string SpellGroup(int AValue) const;
  std::string SymbolWord(const std::string& ASymbol) const;
  void AddJoinedVariants(const std::string& AWord);
  void AddSymbolVariants(const std::string& AWord);

  TStringList* FWordList = nullptr;
  TIB_StringList FSymbolWordList;
  std::string FNumber_Zero, FNumber_One, FNumber_Two, FNumber_Three, FNumber_Four, FNumber_Five, FNumber_Six,
      FNumber_Seven, FNumber_Eight, FNumber_Nine;
  std::string FNumber_Ten, FNumber_Eleven, FNumber_Twelve, FNumber_Thirteen, FNumber_Fourteen, FNumber_Fifteen,
      FNumber_Sixteen, FNumber_Seventeen, FNumber_Eighteen, FNumber_Ninteen;
  std::string FNumber_Twenty, FNumber_Thirty, FNumber_Forty, FNumber_Fifty, FNumber_Sixty, FNumber_Seventy,
      FNumber_Eighty, FNumber_Ninty;
  std::string FNumber_Hundred, FNumber_Thousand, FNumber_Million, FNumber_Billion, FNumber_Trillion;
  // Ordinal words; left empty.
  std::string FNumber_First, FNumber_Second, FNumber_Third, FNumber_Hundredth, FNumber_Thousandth,
      FNumber_Millionth, FNumber_Billionth;
  int FMaxWordLen = 0;
  // The words already handled in the running Execute.
  TStringList SafeStack;
};

// The layer's shared word list, made on first use and kept until the
// program ends. Execute is not re-entrant: callers on several threads use
// lists of their own.
TIB_ParseWordList& DefaultParseWordList();

}  // namespace lumbro
