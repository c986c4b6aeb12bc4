// Runs the commands of one data mail's body and hands each measurement on.
#include "app/decoder/klGSM2Body.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "rtl/rtlText.h"
#include "app/decoder/utString.h"

namespace lumbro {

namespace {

constexpr int Base64Index(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 61;
}

// Base64Index of every byte, shifted to its place in the 24 bits of a
// group: Base64Table[k] for the k-th character of four.
constexpr auto Base64Table = [] {
  std::array<std::array<uint32_t, 256>, 4> table{};
  for (size_t k = 0; k < 4; ++k) {
    for (int b = 0; b < 256; ++b)
      table[k][static_cast<size_t>(b)] = static_cast<uint32_t>(Base64Index(static_cast<char>(b))) << (18 - 6 * k);
  }
  return table;
}();

// The length of what DecodeBase64 gives for text.
size_t DecodedLength(std::string_view text) {
  const size_t length = text.size();
  if (length < 4 || length % 4 != 0) return 0;
  size_t padCount = 0;
  while (padCount < length && text[length - 1 - padCount] == '=') ++padCount;
  const size_t decoded = length / 4 * 3;
  return decoded - std::min(padCount, decoded);
}

// DecodeBase64 into out, which holds size = DecodedLength(text) bytes.
void DecodeBase64To(std::string_view text, size_t size, unsigned char* out) {
  // The last group may lose bytes to the padding: write it through a
  // buffer of its own.
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto group = [&](size_t i) {
    return Base64Table[0][in[i]] | Base64Table[1][in[i + 1]] | Base64Table[2][in[i + 2]] | Base64Table[3][in[i + 3]];
  };
  const size_t whole = std::min(text.size() / 4, size / 3);
  size_t g = 0;
  // While a fourth byte fits, a group goes out as one store of four (the
  // fourth is overwritten by the next group's first).
  for (; g + 1 < whole; ++g) {
    const uint32_t bigEndian = group(g * 4) << 8;
    const uint32_t four = std::endian::native == std::endian::little ? __builtin_bswap32(bigEndian) : bigEndian;
    std::memcpy(out + g * 3, &four, 4);
  }
  for (; g < whole; ++g) {
    const uint32_t v = group(g * 4);
    out[g * 3] = static_cast<unsigned char>(v >> 16);
    out[g * 3 + 1] = static_cast<unsigned char>(v >> 8);
    out[g * 3 + 2] = static_cast<unsigned char>(v);
  }
  if (whole * 3 < size) {
    const uint32_t v = group(whole * 4);
    const unsigned char last[3] = {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                                   static_cast<unsigned char>(v)};
    std::copy_n(last, size - whole * 3, out + whole * 3);
  }
}

// DecodeBase64 into a byte container.
template <class Bytes>
Bytes DecodeBase64As(std::string_view text) {
  Bytes bytes(DecodedLength(text), 0);
  DecodeBase64To(text, bytes.size(), reinterpret_cast<unsigned char*>(bytes.data()));
  return bytes;
}

// Lends one of the thread's buffers of a kind to a call, so that mail
// after mail decodes without asking the heap: the cleaned body, a data
// block's bytes. Their contents are of no interest between calls. A call
// made while the buffer is lent (a decoder run from within OnMeasurement)
// starts a buffer of its own; a buffer grown beyond KeptSize by a very
// large body is let go.
template <class Buffer>
class TBufferLease {
 public:
  TBufferLease() : buffer_(std::exchange(Pool(), Buffer())) {}
  ~TBufferLease() {
    if (buffer_.capacity() <= KeptSize) Pool() = std::move(buffer_);
  }
  TBufferLease(const TBufferLease&) = delete;
  TBufferLease& operator=(const TBufferLease&) = delete;

  // The buffer with room for at least size elements (holding whatever an
  // earlier call left in it).
  auto* Data(size_t size) {
    if (buffer_.size() < size) buffer_.resize(size);
    return buffer_.data();
  }

 private:
  static constexpr size_t KeptSize = size_t{1} << 20;
  static Buffer& Pool() {
    thread_local Buffer pool;
    return pool;
  }
  Buffer buffer_;
};

}  // namespace

int Char2IDx(char c) { return Base64Index(c); }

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

// Get_dBm appended to out.
void AppendDbm(std::string& out, std::string_view quality) {
  const int n = IsDecimalInteger(quality) ? StrToIntDef(quality, -1) : -1;
  if (n < 0) {
    out += " dbm";
    return;
  }
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, 2 * int64_t{n} - 113);
  out.append(digits, written.ptr);
  out += " dBm";
}

}  // namespace

std::string T_GSM2Body::Get_dBm(const std::string& quality) {
  std::string text;
  AppendDbm(text, quality);
  return text;
}

std::string T_GSM2Body::DecodeBase64(std::string_view text) { return DecodeBase64As<std::string>(text); }

TByteArray T_GSM2Body::Decode64ByteArray(std::string_view text) { return DecodeBase64As<TByteArray>(text); }

void T_GSM2Body::processBody(const std::string& body) {
  TBufferLease<std::string> buffer;
  char* clean = buffer.Data(body.size());
  const std::string_view text(clean, T_Parser::cleanBytesTo(body, clean));
  TTokenWalker<char> commands(text, "#");
  while (commands.hasMoreTokens()) processCommand(commands.nextToken());
}

void T_GSM2Body::processCommand(const std::u16string& command) { processCommand(WideToLatin1(command)); }

void T_GSM2Body::processCommand(std::string_view command) {
  // "I" needs exactly six variables (so a seventh is looked for) and "B"
  // at least two: the rest of a command is not split.
  std::string_view variables[7];
  size_t count = 0;
  TTokenWalker<char> walker(command, "/");
  if (walker.hasMoreTokens()) variables[count++] = walker.nextToken();
  if (count == 0) return;
  const size_t wanted = variables[0] == "I" ? 7 : 2;
  while (count < wanted && walker.hasMoreTokens()) variables[count++] = walker.nextToken();
  if (variables[0] == "I" && count == 6) {
    UnitInformation(variables);
  } else if (variables[0] == "B" && count >= 2) {
    DataBlock(command, variables[1]);
  }
}

void T_GSM2Body::LogMissingValue(char letter, size_t index, std::string_view variable) {
  constexpr size_t shown = 32;
  std::string text(variable.substr(0, shown));
  if (variable.size() > shown) text += "...";
  addToLogg("Command " + std::string(1, letter) + " ignored: variable " + std::to_string(index + 1) + " \"" +
            text + "\" holds no \"=\"");
}

void T_GSM2Body::UnitInformation(const std::string_view (&variables)[7]) {
  // The 3rd, 4th and 6th variables: signal quality, battery charge, voltage.
  constexpr size_t used[] = {2, 3, 5};
  std::string_view values[3];
  for (size_t i = 0; i < 3; ++i) {
    const std::string_view variable = variables[used[i]];
    const size_t eq = variable.find('=');
    if (eq == std::string_view::npos) {
      LogMissingValue('I', used[i], variable);
      return;
    }
    values[i] = variable.substr(eq + 1);
  }
  if (fLoggList == nullptr) return;  // the lines would go nowhere
  // One text for the three lines, grown once.
  std::string line;
  line.reserve(64);
  line = "GSM network signal quality: ";
  AppendDbm(line, values[0]);
  addToLogg(line);
  line.assign("Battery: ").append(values[1]).append(" %");
  addToLogg(line);
  line.assign("Battery voltage: ").append(values[2]).append(" V");
  addToLogg(line);
}

void T_GSM2Body::DataBlock(std::string_view command, std::string_view second) {
  const size_t eq = second.find('=');
  if (eq == std::string_view::npos) {
    LogMissingValue('B', 1, second);
    return;
  }
  if (second.substr(0, eq) != "a") return;
  // The Base64 text: the command from its 5th character on ("B/a=" before).
  const std::string_view text = command.size() > 4 ? command.substr(4) : std::string_view();
  TBufferLease<TByteArray> buffer;
  const size_t size = DecodedLength(text);
  uint8_t* decoded = buffer.Data(size);
  DecodeBase64To(text, size, decoded);
  const std::span<const uint8_t> bytes(decoded, size);
  // The measurements go out in order. The records that are no measurement
  // count all of the block (as when they were dropped from its list before
  // any measurement went out), also when OnMeasurement raises half-way.
  int others = 0;
  try {
    others = TMemoryPage::forEachMeasurementOf(bytes, [this](const TMemoryData& record) {
      ++fMeasurements;
      if (OnMeasurement) OnMeasurement(record);
    });
  } catch (...) {
    fDiscards += TMemoryPage::countNonMeasurements(bytes);
    throw;
  }
  fDiscards += others;
}

}  // namespace lumbro
