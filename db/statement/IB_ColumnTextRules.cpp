// A column's text rules: trimming and character case.
#include "db/statement/IB_Column.h"

#include <string>

#include "db/client/IB_CharSetText.h"
#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/statement/IB_Row.h"
#include "rtl/rtlFormat.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// Characters of a text: code points for UTF-8 columns, else bytes.
bool CountsCodePoints(int charId) { return charId == ZUR_UTF8_ID || charId == ZUR_UNICODE_FSS_ID; }

std::size_t CharCount(const std::string& s, bool codePoints) {
  if (!codePoints) return s.size();
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The first `chars` characters.
std::string CutChars(const std::string& s, std::size_t chars, bool codePoints) {
  if (!codePoints) return s.substr(0, chars);
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n++ == chars) return s.substr(0, i);
  }
  return s;
}

}  // namespace

void TIB_Column::SysApplyTrimming(std::string& Text, int CharID) const {
  ApplyTrimming(Text, CountsCodePoints(CharID));
}

void TIB_Column::SysApplyTrimmingW(std::u16string& Text) const {
  // The same rules on the UTF-8 form, counting characters.
  std::string narrow = zurEncodeW(ZUR_UTF8_ID, Text);
  ApplyTrimming(narrow, true);
  Text = zurDecodeW(ZUR_UTF8_ID, narrow);
}

void TIB_Column::ApplyTrimming(std::string& Text, bool codePoints) const {
  if (Text.empty()) return;
  auto low = [](char c) { return static_cast<unsigned char>(c) < 33; };
  switch (FTrimming) {
    case ctAll:
    case ctAllCheckLen:
      Text.erase(std::remove(Text.begin(), Text.end(), ' '), Text.end());
      break;
    case ctSentence:
    case ctSentenceCheckLen: {
      // Runs of blanks become one blank; two stay after a full stop.
      std::string out;
      const std::string t = Trim(Text);
      for (std::size_t i = 0; i < t.size();) {
        if (t[i] != ' ') {
          out += t[i++];
          continue;
        }
        std::size_t run = 0;
        while (i < t.size() && t[i] == ' ') ++i, ++run;
        out.append(!out.empty() && out.back() == '.' ? std::min<std::size_t>(run, 2) : 1, ' ');
      }
      Text = out;
      break;
    }
    case ctBoth:
    case ctBothCheckLen:
      if (low(Text.front()) || low(Text.back())) Text = Trim(Text);
      break;
    case ctLeft:
    case ctLeftCheckLen:
      if (low(Text.front())) Text = TrimLeft(Text);
      break;
    case ctRight:
    case ctRightCheckLen:
      if (low(Text.back())) Text = TrimRight(Text);
      break;
    default:
      break;
  }
  if (FCharLen <= 0) return;
  const std::size_t found = CharCount(Text, codePoints);
  if (found > static_cast<std::size_t>(FCharLen)) {
    if (FTrimming % 2 == 1)
      throw EIB_StatementError(const_cast<TIB_Column*>(this),
                               Format(E_ColumnTooLong, BestFieldName().c_str(), std::to_string(FCharLen).c_str(),
                                      std::to_string(found).c_str()));
    // A parameter's value goes to the server: never cut here; its setter
    // refuses what does not fit.
    if (FRow.RowType() == rtParam) return;
    Text = CutChars(Text, static_cast<std::size_t>(FCharLen), codePoints);
  } else if (!Text.empty() && static_cast<unsigned char>(Text.back()) < 32 && FTrimming != ctNone &&
             FTrimming != ctNoneCheckLen && FTrimming != ctLeft && FTrimming != ctLeftCheckLen) {
    Text = TrimRight(Text);
  }
}

namespace {

// Character case by one character's upper and lower form.
template <class Str, class Up, class Low>
void ApplyCharCase(Str& Text, TIB_CharCase mode, Up up, Low low) {
  if (Text.empty()) return;
  switch (mode) {
    case ccUpperCase:
      for (auto& c : Text) c = up(c);
      break;
    case ccLowerCase:
      for (auto& c : Text) c = low(c);
      break;
    case ccProperCase: {
      auto previous = Text[0];
      Text[0] = up(Text[0]);
      for (std::size_t i = 1; i < Text.size(); ++i) {
        const auto c = Text[i];
        Text[i] = ConvCharCase(previous, c, ccProperCase);
        previous = c;
      }
      break;
    }
    case ccFirstUpperCase:
      Text[0] = up(Text[0]);
      break;
    default:
      break;
  }
}

}  // namespace

void TIB_Column::SysApplyCharCaseW(std::u16string& Text) const {
  ApplyCharCase(Text, FCharCase, WideUpperChar, WideLowerChar);
}

void TIB_Column::SysApplyCharCase(std::string& Text, int CharID) const {
  // Without a case rule, text counted by bytes stays as it is.
  if (Text.empty() || (FCharCase == ccNormal && !CountsCodePoints(CharID))) return;
  if (CountsCodePoints(CharID)) {
    // UTF-8 text changes case by its characters, never byte by byte.
    std::u16string wide = zurDecodeW(ZUR_UTF8_ID, Text);
    SysApplyCharCaseW(wide);
    Text = zurEncodeW(ZUR_UTF8_ID, wide);
    return;
  }
  ApplyCharCase(Text, FCharCase, AnsiUpperChar, AnsiLowerChar);
}

}  // namespace lumbro
