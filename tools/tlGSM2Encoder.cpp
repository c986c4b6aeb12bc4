// Builds data mail bodies the way the units send them.
#include "tools/tlGSM2Encoder.h"

#include <Poco/Base64Encoder.h>

#include <bit>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace lumbro {

namespace {

void PutBigEndian32(TByteArray& bytes, size_t at, uint32_t v) {
  bytes[at] = static_cast<uint8_t>(v >> 24);
  bytes[at + 1] = static_cast<uint8_t>(v >> 16);
  bytes[at + 2] = static_cast<uint8_t>(v >> 8);
  bytes[at + 3] = static_cast<uint8_t>(v);
}

// The unit's three bytes of a single: the upper 24 bits, rounded.
uint32_t DeviceBits(float value) {
  // Adding 0x80 before dropping the low byte rounds half up, and the carry may reach the exponent:
  // 0x3F7FFF80, just under 1.0, becomes 0x3F800000, exactly 1.0.
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  // Here the low byte is cut off instead, so no carry can run past the exponent into the sign bit,
  // as 0x7FFFFFFF + 0x80 would.
  if ((bits & 0x7F800000u) == 0x7F800000u) return bits & 0xFFFFFF00u;  // infinity, NaN
  return (bits + 0x80u) & 0xFFFFFF00u;
}

}  // namespace

uint32_t T_GSM2Encoder::UnixToGsmTime(int64_t unixTime) {
  if (unixTime < UnixTimeOf2000 || unixTime - UnixTimeOf2000 > 0xFFFFFFFFLL)
    throw std::invalid_argument("time outside the unit's range");
  return static_cast<uint32_t>(unixTime - UnixTimeOf2000);
}

int64_t T_GSM2Encoder::DateTimeToGsmTime(double dateTime) {
  // 36526 days lie between 1899-12-30 and 2000-01-01. The division floors negative times too, so
  // -1500 ms gives -2 s while 1500 ms gives 1 s.
  const auto msecs = static_cast<int64_t>(std::llround((dateTime - 36526.0) * 86400000.0));
  return msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000);
}

float T_GSM2Encoder::DeviceSingle(float value) { return std::bit_cast<float>(DeviceBits(value)); }

TRecordBytes T_GSM2Encoder::MeasurementRecord(int channel, int seconds, float value) {
  // The first byte packs channel and seconds into nibbles. Channel 15 is kept out because the time
  // step, text and end-of-page records all start with an F nibble.
  if (channel < 0 || channel > 14 || seconds < 0 || seconds > 15)
    throw std::invalid_argument("channel or seconds out of range");
  const uint32_t bits = DeviceBits(value);
  return {static_cast<uint8_t>(channel << 4 | seconds), static_cast<uint8_t>(bits >> 24),
          static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 8)};
}

TRecordBytes T_GSM2Encoder::TimeStepRecord(uint32_t seconds) {
  if (seconds > 0xFFFFFF) throw std::invalid_argument("time step above 24 bits");
  return {0xF0, static_cast<uint8_t>(seconds >> 16), static_cast<uint8_t>(seconds >> 8),
          static_cast<uint8_t>(seconds)};
}

TRecordBytes T_GSM2Encoder::TextRecord(const std::string& threeChars) {
  if (threeChars.size() != 3) throw std::invalid_argument("a text record holds three characters");
  return {0xF4, static_cast<uint8_t>(threeChars[0]), static_cast<uint8_t>(threeChars[1]),
          static_cast<uint8_t>(threeChars[2])};
}

TByteArray T_GSM2Encoder::EncodePage(uint32_t pageTime, std::span<const TRecordBytes> records) {
  if (records.size() > RecordsPerPage) throw std::invalid_argument("more than 14 records for one page");
  // Filling with FF makes the slot after the last record an end-of-page record. Fourteen records
  // reach the last byte and leave none.
  TByteArray page(TMemoryPage::PageSize, 0xFF);
  page[0] = page[1] = page[6] = page[7] = 0;
  PutBigEndian32(page, 2, pageTime);
  size_t at = TMemoryPage::FirstRecord;
  for (const TRecordBytes& r : records) {
    std::copy(r.begin(), r.end(), page.begin() + static_cast<ptrdiff_t>(at));
    at += 4;
  }
  // The rest stays FF: an end-of-page record and filler.
  return page;
}

TByteArray T_GSM2Encoder::EncodePages(uint32_t pageTime, const std::vector<TSampleValue>& values) {
  TByteArray bytes;
  uint32_t page = pageTime;
  uint64_t running = pageTime;
  std::vector<TRecordBytes> records;
  // A full page is written only when another record arrives. So the new page's time is the running
  // time before that record, which its seconds are counted from, and an exactly full last page
  // gets no empty page after it.
  auto add = [&](const TRecordBytes& r, uint64_t runningAfter) {
    if (records.size() == RecordsPerPage) {
      const TByteArray full = EncodePage(page, records);
      bytes.insert(bytes.end(), full.begin(), full.end());
      records.clear();
      page = static_cast<uint32_t>(running);
    }
    records.push_back(r);
    running = runningAfter;
  };
  for (const TSampleValue& v : values) {
    if (v.fGsmTime < running) throw std::invalid_argument("values must not go back in time");
    // Gaps above 15 s become time steps of at most 0xFFFFFF s each, leaving at most 15 s for the
    // record: a 40 s gap gives one step of 40 and a record at 0 s.
    while (v.fGsmTime - running > 15) {
      const uint64_t step = std::min<uint64_t>(v.fGsmTime - running, 0xFFFFFF);
      add(TimeStepRecord(static_cast<uint32_t>(step)), running + step);
    }
    const int seconds = static_cast<int>(v.fGsmTime - running);
    add(MeasurementRecord(v.fChannel, seconds, v.fValue), v.fGsmTime);
  }
  // With no values at all this still emits one page holding only the end mark.
  if (!records.empty() || bytes.empty()) {
    const TByteArray last = EncodePage(page, records);
    bytes.insert(bytes.end(), last.begin(), last.end());
  }
  return bytes;
}

std::string T_GSM2Encoder::EncodeBase64(std::span<const uint8_t> bytes) {
  std::ostringstream text;
  Poco::Base64Encoder encoder(text);
  encoder.rdbuf()->setLineLength(0);  // one line; DataBody wraps it
  encoder.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the last group and its "=" padding, so it must come before str().
  encoder.close();
  return text.str();
}

std::string T_GSM2Encoder::UnitInfoCommand(const TSampleUnitInfo& info) {
  return "I/1/q=" + std::to_string(info.fQuality) + "/b=" + std::to_string(info.fBattery) +
         "/t=0/v=" + info.fVoltage;
}

std::string T_GSM2Encoder::DataBody(std::span<const uint8_t> pages, const TSampleUnitInfo& info,
                                    size_t lineLength) {
  std::string body = "#";
  body += UnitInfoCommand(info);
  body += "#\r\n#B/a=";
  const std::string text = EncodeBase64(pages);
  // Length 0 means one line: a length above the text's size makes the loop run once. An empty text
  // leaves "#B/a=#".
  if (lineLength == 0) lineLength = text.size() + 1;
  for (size_t i = 0; i < text.size(); i += lineLength) {
    if (i > 0) body += "\r\n";
    body += text.substr(i, lineLength);
  }
  body += "#\r\n";
  return body;
}

std::string T_GSM2Encoder::DataBody(uint32_t pageTime, const std::vector<TSampleValue>& values,
                                    const TSampleUnitInfo& info, size_t lineLength) {
  return DataBody(EncodePages(pageTime, values), info, lineLength);
}

}  // namespace lumbro
