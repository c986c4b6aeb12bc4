// Turns free text into its upper-case search words and their variants.
#include "db/client/IB_ParseWordList.h"

#include <cstring>
#include <vector>

#include "db/client/IB_Parse.h"
#include "db/client/IB_Utils.h"
#include "rtl/rtlScopeGuard.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// Characters that hold a word together and whose removal gives a variant.
constexpr const char* kJoiningChars = "'-&.+#%@=";

// The '\0' test is needed because strchr also finds the string's terminator.
bool IsJoiningChar(char c) { return c != '\0' && std::strchr(kJoiningChars, c) != nullptr; }

// Also '\0'-guarded; four listed byte values count besides the characters of kSpecials.
bool IsSpecialChar(char c) {
  static constexpr const char* kSpecials = "!\"#%&'()*+-./<=>?@\\^_~";
  const auto u = static_cast<unsigned char>(c);
  return u == 31 || u == 147 || u == 148 || u == 172 || (c != '\0' && std::strchr(kSpecials, c) != nullptr);
}

// False for an empty string, so no empty word is ever spelled out.
bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Every run of blanks becomes one blank.
std::string SingleBlanks(const std::string& s) {
  std::string r;
  r.reserve(s.size());
  for (char c : s) {
    if (c == ' ' && !r.empty() && r.back() == ' ') continue;
    r += c;
  }
  return r;
}

// A doubled ch becomes a blank; the blanks beside ch go.
void TightenAround(std::string& s, char ch) {
  replace_string(s, std::string(2, ch), " ");
  s = SingleBlanks(s);
  replace_string(s, std::string(" ") + ch, std::string(1, ch));
  replace_string(s, std::string(1, ch) + " ", std::string(1, ch));
}

}  // namespace

TIB_ParseWordList::TIB_ParseWordList()
    : FNumber_Zero("ZERO"),
      FNumber_One("ONE"),
      FNumber_Two("TWO"),
      FNumber_Three("THREE"),
      FNumber_Four("FOUR"),
      FNumber_Five("FIVE"),
      FNumber_Six("SIX"),
      FNumber_Seven("SEVEN"),
      FNumber_Eight("EIGHT"),
      FNumber_Nine("NINE"),
      FNumber_Ten("TEN"),
      FNumber_Eleven("ELEVEN"),
      FNumber_Twelve("TWELVE"),
      FNumber_Thirteen("THIRTEEN"),
      FNumber_Fourteen("FOURTEEN"),
      FNumber_Fifteen("FIFTEEN"),
      FNumber_Sixteen("SIXTEEN"),
      FNumber_Seventeen("SEVENTEEN"),
      FNumber_Eighteen("EIGHTEEN"),
      FNumber_Ninteen("NINETEEN"),
      FNumber_Twenty("TWENTY"),
      FNumber_Thirty("THIRTY"),
      FNumber_Forty("FORTY"),
      FNumber_Fifty("FIFTY"),
      FNumber_Sixty("SIXTY"),
      FNumber_Seventy("SEVENTY"),
      FNumber_Eighty("EIGHTY"),
      FNumber_Ninty("NINTY"),
      FNumber_Hundred("HUNDRED"),
      FNumber_Thousand("THOUSAND"),
      FNumber_Million("MILLION"),
      FNumber_Billion("BILLION"),
      FNumber_Trillion("TRILLION") {
  // Each link is split at its first '=' after the first character into a symbol and its word.
  for (const char* link : {"&=AND", "#=NO", "%=PERCENT", "\\%=PERCENT", "@=AT", "+=PLUS", "-N-=AND", ":EQ:=EQUALS"}) {
    FSymbolWordList.Add(link);
  }
  FSymbolWordList.Sort();
  // Case-sensitive, so SafeStack.Find in SysAddWord matches only the exact upper-case word already
  // handled.
  SafeStack.SetCaseSensitive(true);
  SafeStack.SetSorted(true);
}

TIB_ParseWordList::~TIB_ParseWordList() = default;

// ASCII letters plus the single-byte letters from 0xC0 upward, leaving out 0xD7 and 0xF7.
bool TIB_ParseWordList::IsAnsiAlpha(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= 0xC0 && u != 0xD7 && u != 0xF7);
}

bool TIB_ParseWordList::IsAnsiAlphaUp(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7);
}

bool TIB_ParseWordList::IsNumUndQues(char c) { return (c >= '0' && c <= '9') || c == '_' || c == '?'; }

void TIB_ParseWordList::SpecialCharIndex(const std::string& AText, std::string& Specials) const {
  Specials.clear();
  for (char c : AText) {
    if (IsSpecialChar(c) && Specials.find(c) == std::string::npos) Specials += c;
  }
}

// FWordList points at AWordList only while Execute runs, so SysAddWord writes into it; the guard
// resets it and SafeStack even when an exception escapes. Special characters are noted before
// blanks collapse, and &, - and + are tightened only when present.
void TIB_ParseWordList::Execute(const std::string& AText, TStringList& AWordList) {
  SafeStack.Clear();
  TUpdateGuard bracket(AWordList);
  AWordList.Clear();
  FWordList = &AWordList;
  TScopeGuard reset{[this] {
    FWordList = nullptr;
    SafeStack.Clear();
  }};
  std::string text = CodePageUpperCase(Trim(AText));
  std::string specials;
  SpecialCharIndex(text, specials);
  text = SingleBlanks(text);
  for (char ch : {'&', '-', '+'}) {
    if (specials.find(ch) != std::string::npos) TightenAround(text, ch);
  }
  // Joins a period to the word before it.
  replace_string(text, " .", ".");
  // The trailing blank ends the last word at a delimiter so the loop adds it.
  text = SupplySingleCharDots(SingleBlanks(text)) + " ";

  // Words end at delimiters (periods and colons delimit, dashes do not).
  // Single letters that follow each other form initials ("J.R.R.").
  std::string word;
  std::string initials;
  int initialCount = 0;
  const auto endInitials = [&]() {
    if (initialCount >= 2) SysAddWord(initials);
    initials.clear();
    initialCount = 0;
  };
  // Single-letter words J and R followed by SMITH add J, R and SMITH, then J.R.; one lone letter
  // never makes initials.
  for (char c : text) {
    if (!CharIsDelimiter(c, true, false, false, true)) {
      word += c;
      continue;
    }
    // Consecutive delimiters give no empty word.
    if (word.empty()) continue;
    SysAddWord(word);
    if (word.size() == 1 && IsAnsiAlpha(word[0])) {
      initials += word + ".";
      ++initialCount;
    } else {
      endInitials();
    }
    word.clear();
  }
  endInitials();
}

// Linear scan for the entry whose symbol equals ASymbol exactly: "&" gives "AND", no match gives
// empty. The '=' search starts at 1 so a symbol may itself begin with '='.
std::string TIB_ParseWordList::SymbolWord(const std::string& ASymbol) const {
  for (int i = 0; i < FSymbolWordList.Count(); ++i) {
    const std::string entry = FSymbolWordList.Strings(i);
    const size_t eq = entry.find('=', 1);
    if (eq != std::string::npos && entry.compare(0, eq, ASymbol) == 0) return entry.substr(eq + 1);
  }
  return std::string();
}

// With FWordList null, outside Execute, nothing is added; repeats are kept out by SafeStack in
// SysAddWord, not here.
void TIB_ParseWordList::AddOnce(const std::string& AWord) {
  if (FWordList != nullptr) FWordList->Add(AWord);
}

// Every variant comes back through here. SafeStack lets each distinct word pass once, which keeps
// repeats out and ends the recursion: "J.R." yields the initials "J.R." again, already on the
// stack. The cut to FMaxWordLen comes before the check, so two long words with the same prefix
// count as one.
void TIB_ParseWordList::SysAddWord(const std::string& AWord) {
  std::string w = Trim(CodePageUpperCase(AWord));
  if (FMaxWordLen > 0 && static_cast<int>(w.size()) > FMaxWordLen) w.resize(static_cast<size_t>(FMaxWordLen));
  if (w.empty()) return;
  int at = 0;
  if (SafeStack.Find(w, at)) return;
  SafeStack.Add(w);

  std::string symbolWord = SymbolWord(w);
  // A trailing period is tried off too: "&." finds "AND".
  if (symbolWord.empty() && w.size() > 1 && w.back() == '.') symbolWord = SymbolWord(w.substr(0, w.size() - 1));
  // A lone punctuation mark is no word; a lone symbol stands for its word.
  const bool loneMark = w.size() == 1 && !IsAnsiAlpha(w[0]) && !(w[0] >= '0' && w[0] <= '9');
  // "&" itself is not listed, but its word AND is.
  if (!loneMark) AddOnce(w);
  if (!symbolWord.empty()) SysAddWord(symbolWord);
  if (loneMark) return;

  // "42" also adds FORTY-TWO, which as a joined word then adds FORTYTWO, FORTY and TWO.
  if (AllDigits(w)) AddNumberWords(w);
  bool joined = false;
  for (char c : w) joined = joined || IsJoiningChar(c);
  if (joined) AddJoinedVariants(w);
  AddSymbolVariants(w);
}

// Adds the word without joining characters, then its parts: all single letters give initials
// ("A-B" adds "A.B."); otherwise parts are added only when the first is longer than three
// characters and each other has at least three. "O'NEIL" adds only ONEIL.
void TIB_ParseWordList::AddJoinedVariants(const std::string& AWord) {
  std::string removed;
  std::vector<std::string> parts(1);
  for (char c : AWord) {
    if (IsJoiningChar(c)) {
      // A run of joining characters starts just one new part.
      if (!parts.back().empty()) parts.emplace_back();
      continue;
    }
    removed += c;
    parts.back() += c;
  }
  // A trailing joining character would leave an empty last part.
  if (parts.back().empty()) parts.pop_back();
  if (!removed.empty()) SysAddWord(removed);
  if (parts.size() < 2) return;

  bool allLetters = true;
  bool longEnough = parts.front().size() > 3;
  for (size_t i = 0; i < parts.size(); ++i) {
    allLetters = allLetters && parts[i].size() == 1 && IsAnsiAlpha(parts[i][0]);
    if (i > 0) longEnough = longEnough && parts[i].size() >= 3;
  }
  if (allLetters) {
    std::string initials;
    for (const std::string& p : parts) initials += p + ".";
    SysAddWord(initials);
  } else if (longEnough) {
    for (const std::string& p : parts) SysAddWord(p);
  }
}

// For each symbol found inside a longer word, adds the symbol's word and the word with the symbol
// replaced: "AT&T" adds AND and ATANDT.
void TIB_ParseWordList::AddSymbolVariants(const std::string& AWord) {
  for (int i = 0; i < FSymbolWordList.Count(); ++i) {
    const std::string entry = FSymbolWordList.Strings(i);
    const size_t eq = entry.find('=', 1);
    if (eq == std::string::npos) continue;
    const std::string symbol = entry.substr(0, eq);
    if (symbol.size() >= AWord.size() || AWord.find(symbol) == std::string::npos) continue;
    const std::string word = entry.substr(eq + 1);
    std::string substituted = AWord;
    replace_string(substituted, symbol, word);
    SysAddWord(word);
    SysAddWord(substituted);
  }
}

// Spells 1 to 999, the range AddNumberWords passes, since units is indexed by the hundreds digit:
// 342 gives "THREE HUNDRED FORTY-TWO"; 0 gives an empty string.
std::string TIB_ParseWordList::SpellGroup(int AValue) const {
  const std::string* units[] = {&FNumber_Zero, &FNumber_One, &FNumber_Two,   &FNumber_Three, &FNumber_Four,
                                &FNumber_Five, &FNumber_Six, &FNumber_Seven, &FNumber_Eight, &FNumber_Nine};
  const std::string* teens[] = {&FNumber_Ten,      &FNumber_Eleven,  &FNumber_Twelve,    &FNumber_Thirteen,
                                &FNumber_Fourteen, &FNumber_Fifteen, &FNumber_Sixteen,   &FNumber_Seventeen,
                                &FNumber_Eighteen, &FNumber_Ninteen};
  const std::string* tens[] = {nullptr,         nullptr,        &FNumber_Twenty,  &FNumber_Thirty, &FNumber_Forty,
                               &FNumber_Fifty,  &FNumber_Sixty, &FNumber_Seventy, &FNumber_Eighty, &FNumber_Ninty};
  std::string r;
  const int hundreds = AValue / 100;
  const int rest = AValue % 100;
  if (hundreds > 0) r = *units[hundreds] + " " + FNumber_Hundred;
  std::string low;
  if (rest >= 20) {
    low = *tens[rest / 10];
    if (rest % 10 != 0) low += "-" + *units[rest % 10];
  } else if (rest >= 10) {
    low = *teens[rest - 10];
  } else if (rest > 0) {
    low = *units[rest];
  }
  if (!low.empty()) r += (r.empty() ? "" : " ") + low;
  return r;
}

// Leading zeros are dropped; all zeros give ZERO. Groups of three are counted from the right, the
// first taking what is left: "1002003" gives 1, 002 and 003, spelled ONE MILLION TWO THOUSAND
// THREE, each word added on its own.
void TIB_ParseWordList::AddNumberWords(const std::string& ADigits) {
  const size_t first = ADigits.find_first_not_of('0');
  if (first == std::string::npos) {
    SysAddWord(FNumber_Zero);
    return;
  }
  const std::string digits = ADigits.substr(first);
  // Up to 999 trillions; longer numbers are kept as they are.
  if (digits.size() > 15) return;
  const std::string* scales[] = {nullptr, &FNumber_Thousand, &FNumber_Million, &FNumber_Billion, &FNumber_Trillion};
  const size_t groups = (digits.size() + 2) / 3;
  std::string spelled;
  size_t pos = 0;
  for (size_t g = groups; g-- > 0;) {
    const size_t len = digits.size() - pos - g * 3;
    const int value = std::stoi(digits.substr(pos, len));
    pos += len;
    // A zero group adds neither its words nor its scale, so "1000000" gives ONE MILLION only.
    if (value == 0) continue;
    spelled += SpellGroup(value);
    if (g > 0) spelled += " " + *scales[g];
    spelled += " ";
  }
  std::string word;
  for (char c : spelled) {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      SysAddWord(word);
      word.clear();
    }
  }
}

TIB_ParseWordList& DefaultParseWordList() {
  // A function-local static, built once on the first call under C++ static-initialisation rules.
  static TIB_ParseWordList list;
  return list;
}

}  // namespace lumbro
