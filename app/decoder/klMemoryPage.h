// The memory pages of a GSM-2/ARC-1 unit as they arrive in a data block:
// 64-byte pages (the last may be shorter), each with its page time and up to
// 14 four-byte records. All multi-byte fields are big-endian.
//
//   page:   0..1 unused | 2..5 page time, seconds since 2000-01-01 UTC |
//           6..7 unused | 8.. records
//   record: b0 = channel (high nibble 0..14) and seconds since the running
//           time (low nibble), b1 b2 b3 = the upper three bytes of an
//           IEEE-754 single; F0 = time step (b1 b2 b3 seconds);
//           F4 = three characters; FF = end of page; other Fx unknown.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/decoder/klMemoryValue.h"
#include "rtl/rtlObject.h"
#include "rtl/rtlStringList.h"

namespace lumbro {

using TByteArray = std::vector<uint8_t>;

// Kinds of record (fDataType).
enum : int {
  mdUnknown = 0,
  mdMeasurement = 1,
  mdTimeStep = 2,
  mdText = 3,
  mdEndOfPage = 4,
};

// One record of a page.
class TMemoryData : public TObject {
 public:
  // The value given to bit patterns that are no usable number.
  static constexpr double BadValue = 999999999.0;

  int fDataType = mdUnknown;
  int fTimeDiv = 0;        // seconds of a time step
  int fChannel = 0;        // 0 to 14
  double fValue = 0.0;     // rounded to 6 significant digits
  std::u16string fText;    // three characters of a text record
  double fAbsTime = 0.0;   // clock value in days (UTC) of a measurement or time step

  // Fills the record from its 4 bytes; returns the running time for the next
  // record. Anything but 4 bytes leaves the record unset and t unchanged.
  double addData(std::span<const uint8_t> bytes, double t);

  // Seconds since 2000-01-01 00:00:00 UTC as a clock value (days since
  // 1899-12-30).
  static double GsmTimeToDateTime(uint32_t seconds);
  // v rounded to the given number of significant digits, a half to even.
  // Raises std::range_error for infinity, NaN and magnitudes whose integer
  // part does not fit a signed 64-bit integer.
  static double KFloat_RoundTo(double value, int digits);
  // The four bytes, the first the most significant, as an IEEE-754 single.
  static float getSingle(std::span<const uint8_t, 4> bytes);
  static int getHighNibble(uint8_t b) { return b >> 4; }
  static int getLowNibble(uint8_t b) { return b & 15; }

 private:
  friend class TMemoryPage;
  // addData for a measurement (the high nibble of the first byte 0 to 14).
  double addMeasurement(std::span<const uint8_t, 4> bytes, double t);
};

// Cuts a data block into pages and pages into records. The lists returned
// own their TMemoryData objects; each key is the record's byte offset within
// its page in decimal.
class TMemoryPage {
 public:
  static constexpr size_t PageSize = 64;
  static constexpr size_t FirstRecord = 8;

  static std::unique_ptr<TStringList> parseRecord(std::span<const uint8_t> bytes);
  // At most count bytes from first, never past the end.
  static TByteArray subArray(std::span<const uint8_t> bytes, size_t first, size_t count);
  static std::unique_ptr<TStringList> getData(std::span<const uint8_t> page);

  // The records of parseRecord without building the list: the number of
  // records that are no measurement (time steps, texts, ends of page,
  // unknown kinds), and each measurement record in order.
  static int countNonMeasurements(std::span<const uint8_t> bytes);
  static void forEachMeasurement(std::span<const uint8_t> bytes,
                                 const std::function<void(const TMemoryData&)>& f);
  // The same with the receiver called directly; returns the number of
  // records that are no measurement (countNonMeasurements) when f has not
  // raised. Every call of f gets the same record object, filled anew; the
  // fields a measurement does not set keep the values of a new record.
  template <class F>
  static int forEachMeasurementOf(std::span<const uint8_t> bytes, F&& f);
};

inline double TMemoryData::addMeasurement(std::span<const uint8_t, 4> bytes, double t) {
  fDataType = mdMeasurement;
  fChannel = getHighNibble(bytes[0]);
  // getSingle of b1 b2 b3 00, composed in a register.
  const uint32_t bits = (uint32_t{bytes[1]} << 24) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 8);
  if (!memory_value::RoundToDigits(std::bit_cast<float>(bits), 6, fValue)) fValue = BadValue;
  fAbsTime = t + memory_value::NibbleSecondsAsDays[static_cast<size_t>(getLowNibble(bytes[0]))];
  return fAbsTime;
}

template <class F>
int TMemoryPage::forEachMeasurementOf(std::span<const uint8_t> bytes, F&& f) {
  TMemoryData measurement;
  TMemoryData other;  // time steps, texts, ends of page, unknown kinds
  int others = 0;
  for (size_t p = 0; p < bytes.size(); p += PageSize) {
    const std::span<const uint8_t> page = bytes.subspan(p, std::min(PageSize, bytes.size() - p));
    if (page.size() < FirstRecord + 4) continue;
    double t = TMemoryData::GsmTimeToDateTime(uint32_t{page[2]} << 24 | uint32_t{page[3]} << 16 |
                                              uint32_t{page[4]} << 8 | uint32_t{page[5]});
    for (size_t i = FirstRecord; i + 3 < page.size(); i += 4) {
      const std::span<const uint8_t, 4> record = page.subspan(i).first<4>();
      if (TMemoryData::getHighNibble(record[0]) <= 14) {
        t = measurement.addMeasurement(record, t);
        f(static_cast<const TMemoryData&>(measurement));
      } else {
        ++others;
        t = other.addData(record, t);
        if (other.fDataType == mdEndOfPage) break;
      }
    }
  }
  return others;
}

}  // namespace lumbro
