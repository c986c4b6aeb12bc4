#include "app/decoder/klGSM2Body.h"

#include <memory>

#include "rtl/rtlText.h"
#include "app/decoder/utString.h"

namespace lumbro {

int Char2IDx(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 61;
}

T_GSM2Body::T_GSM2Body(TLogList* log) : fLoggList(log) {}

void T_GSM2Body::addToLogg(const std::string& line) { AddToLog(fLoggList, line); }

namespace {

// Blanks, an optional sign, then decimal digits only (the integer reader
// also takes "$1F" and "0x1F", which are no signal quality).
bool IsDecimalInteger(std::string_view text) {
  size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return false;
  if (text[i] == '+' || text[i] == '-') ++i;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

}  // namespace

std::string T_GSM2Body::Get_dBm(const std::string& quality) {
  const int n = IsDecimalInteger(quality) ? StrToIntDef(quality, -1) : -1;
  if (n < 0) return " dbm";
  return std::to_string(2 * int64_t{n} - 113) + " dBm";
}

std::string T_GSM2Body::DecodeBase64(std::string_view text) {
  const size_t length = text.size();
  if (length < 4 || length % 4 != 0) return {};
  size_t padCount = 0;
  while (padCount < length && text[length - 1 - padCount] == '=') ++padCount;
  std::string bytes;
  bytes.reserve(length / 4 * 3);
  for (size_t i = 0; i + 3 < length; i += 4) {
    const unsigned v1 = Char2IDx(text[i]), v2 = Char2IDx(text[i + 1]);
    const unsigned v3 = Char2IDx(text[i + 2]), v4 = Char2IDx(text[i + 3]);
    bytes += static_cast<char>(((v1 << 2) | (v2 >> 4)) & 0xFF);
    bytes += static_cast<char>(((v2 << 4) | (v3 >> 2)) & 0xFF);
    bytes += static_cast<char>(((v3 << 6) | v4) & 0xFF);
  }
  bytes.resize(bytes.size() - std::min(padCount, bytes.size()));
  return bytes;
}

TByteArray T_GSM2Body::Decode64ByteArray(std::string_view text) {
  const std::string bytes = DecodeBase64(text);
  return TByteArray(bytes.begin(), bytes.end());
}

void T_GSM2Body::processBody(const std::string& body) {
  for (const std::u16string& command : fParser.getCommands(fParser.cleanText(Latin1ToWide(body))))
    processCommand(command);
}

void T_GSM2Body::processCommand(const std::u16string& command) {
  const std::vector<std::u16string> variables = fParser.getVariables(command);
  if (variables.empty()) return;
  if (variables[0] == u"I" && variables.size() == 6) {
    UnitInformation(variables);
  } else if (variables[0] == u"B" && variables.size() >= 2) {
    DataBlock(command, variables);
  }
}

void T_GSM2Body::LogMissingValue(char16_t letter, size_t index, const std::u16string& variable) {
  constexpr size_t shown = 32;
  std::string text = WideToLatin1(variable.substr(0, shown));
  if (variable.size() > shown) text += "...";
  addToLogg("Command " + WideToLatin1(std::u16string(1, letter)) + " ignored: variable " +
            std::to_string(index + 1) + " \"" + text + "\" holds no \"=\"");
}

void T_GSM2Body::UnitInformation(const std::vector<std::u16string>& variables) {
  // The 3rd, 4th and 6th variables: signal quality, battery charge, voltage.
  constexpr size_t used[] = {2, 3, 5};
  std::string values[3];
  for (size_t i = 0; i < 3; ++i) {
    const std::vector<std::u16string> nameValue = fParser.getValues(variables[used[i]]);
    if (nameValue.size() < 2) {
      LogMissingValue(u'I', used[i], variables[used[i]]);
      return;
    }
    values[i] = WideToLatin1(nameValue[1]);
  }
  addToLogg("GSM network signal quality: " + Get_dBm(values[0]));
  addToLogg("Battery: " + values[1] + " %");
  addToLogg("Battery voltage: " + values[2] + " V");
}

void T_GSM2Body::DataBlock(const std::u16string& command, const std::vector<std::u16string>& variables) {
  const std::vector<std::u16string> nameValue = fParser.getValues(variables[1]);
  if (nameValue.empty()) {
    LogMissingValue(u'B', 1, variables[1]);
    return;
  }
  if (nameValue[0] != u"a") return;
  // The Base64 text: the command from its 5th character on ("B/a=" before).
  const std::string text = command.size() > 4 ? WideToLatin1(command.substr(4)) : std::string();
  const TByteArray bytes = Decode64ByteArray(text);
  const std::unique_ptr<TStringList> records = TMemoryPage::parseRecord(bytes);
  for (int i = records->Count() - 1; i >= 0; --i) {
    if (static_cast<const TMemoryData*>(records->Objects(i))->fDataType != mdMeasurement) {
      records->Delete(i);
      ++fDiscards;
    }
  }
  for (int i = 0; i < records->Count(); ++i) {
    ++fMeasurements;
    if (OnMeasurement) OnMeasurement(*static_cast<const TMemoryData*>(records->Objects(i)));
  }
}

}  // namespace lumbro
