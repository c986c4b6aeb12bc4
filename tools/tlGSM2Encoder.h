// Builds GSM-2/ARC-1 data mail bodies the way the units send them: the
// inverse of the decoder, for tests and sample mails.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/decoder/klMemoryPage.h"

namespace lumbro {

// One value to encode. Times are seconds since 2000-01-01 00:00:00 UTC.
struct TSampleValue {
  int fChannel = 0;        // 0 to 14
  uint32_t fGsmTime = 0;
  float fValue = 0.0f;
};

// The values of an "I" command.
struct TSampleUnitInfo {
  int fQuality = 20;             // 0 to 31
  int fBattery = 80;             // percent
  std::string fVoltage = "3.6";  // volts
};

using TRecordBytes = std::array<uint8_t, 4>;

class T_GSM2Encoder {
 public:
  static constexpr int64_t UnixTimeOf2000 = 946684800;
  static constexpr size_t RecordsPerPage = 14;

  static uint32_t UnixToGsmTime(int64_t unixTime);
  // A clock value (days since 1899-12-30) as whole seconds since 2000: the
  // time rounded to milliseconds, the milliseconds dropped.
  static int64_t DateTimeToGsmTime(double dateTime);

  // The value as the three bytes of a record carry it (the single's lowest
  // byte rounded away).
  static float DeviceSingle(float value);

  static TRecordBytes MeasurementRecord(int channel, int seconds, float value);
  static TRecordBytes TimeStepRecord(uint32_t seconds);
  static TRecordBytes TextRecord(const std::string& threeChars);
  static constexpr TRecordBytes EndOfPageRecord() { return {0xFF, 0xFF, 0xFF, 0xFF}; }

  // One page of 64 bytes: the page time, then at most 14 records; a page
  // with fewer records ends with an end-of-page record and FF filler.
  static TByteArray EncodePage(uint32_t pageTime, std::span<const TRecordBytes> records);
  // The values as whole pages, starting with the given page time. Each value
  // takes a measurement record, preceded by time steps when it lies more
  // than 15 s after the running time. A full page continues on a new page
  // whose time is the running time. Raises std::invalid_argument for a
  // value earlier than the running time or a channel outside 0 to 14.
  static TByteArray EncodePages(uint32_t pageTime, const std::vector<TSampleValue>& values);

  // Standard Base64 with "=" padding.
  static std::string EncodeBase64(std::span<const uint8_t> bytes);

  // "I/<n>/q=<quality>/b=<battery>/t=0/v=<voltage>"
  static std::string UnitInfoCommand(const TSampleUnitInfo& info);
  // A body: "#I/...#" and "#B/a=<Base64 of the pages>#", the Base64 text
  // wrapped in lines of lineLength characters; lines end with CR LF.
  static std::string DataBody(std::span<const uint8_t> pages, const TSampleUnitInfo& info,
                              size_t lineLength = 76);
  static std::string DataBody(uint32_t pageTime, const std::vector<TSampleValue>& values,
                              const TSampleUnitInfo& info, size_t lineLength = 76);
};

}  // namespace lumbro
