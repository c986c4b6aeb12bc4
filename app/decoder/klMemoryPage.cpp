// The memory pages of a unit as they arrive in a data block.
#include "app/decoder/klMemoryPage.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace lumbro {

namespace {

constexpr int64_t MSecsPerDay = 86400000;
// Milliseconds from 0001-01-01 to 2000-01-01, and the day number of
// 0001-01-01 counted so that 1899-12-30 is day 0.
constexpr int64_t MSecsYear1To2000 = 63082368000000;
constexpr int64_t DateDelta = 693594;

uint32_t BigEndian32(std::span<const uint8_t> b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

}  // namespace

double TMemoryData::GsmTimeToDateTime(uint32_t seconds) {
  // Shifting to milliseconds since 0001-01-01 lets integer division split whole days from the time
  // of day. Seconds 0 gives 730120 days, minus DateDelta is 36526 (2000-01-01), and 43200 seconds
  // adds 0.5.
  const int64_t msecs = int64_t{seconds} * 1000 + MSecsYear1To2000;
  const int64_t days = msecs / MSecsPerDay;
  const int64_t timeOfDay = msecs % MSecsPerDay;
  return static_cast<double>(days - DateDelta) + static_cast<double>(timeOfDay) / MSecsPerDay;
}

double TMemoryData::KFloat_RoundTo(double value, int digits) {
  double rounded = 0.0;
  // This is the same rounding as the inline RoundToDigits. Its false (not finite, or outside the
  // signed 64-bit range) becomes the exception.
  if (!memory_value::RoundToDigits(value, digits, rounded)) throw std::range_error("Invalid floating point operation");
  return rounded;
}

float TMemoryData::getSingle(std::span<const uint8_t, 4> bytes) {
  return std::bit_cast<float>(BigEndian32(bytes));
}

double TMemoryData::addData(std::span<const uint8_t> bytes, double t) {
  if (bytes.size() != 4) return t;
  const uint8_t b0 = bytes[0];
  // Any first byte below F0 is a measurement. Among the rest only F0, F4 and FF have a meaning;
  // the others are marked unknown and pass t on.
  if (getHighNibble(b0) <= 14) return addMeasurement(bytes.first<4>(), t);
  switch (b0) {
    case 0xF0:
      fDataType = mdTimeStep;
      // The three bytes are one big-endian count of seconds, divided by a double into days. F0 00
      // 0E 10 is 3600 seconds and moves the running time on by 1/24 day.
      fTimeDiv = bytes[1] * 65536 + bytes[2] * 256 + bytes[3];
      fAbsTime = t + fTimeDiv / memory_value::SecsPerDay;
      return fAbsTime;
    case 0xF4:
      fDataType = mdText;
      fText = {char16_t{bytes[1]}, char16_t{bytes[2]}, char16_t{bytes[3]}};
      return t;
    case 0xFF:
      fDataType = mdEndOfPage;
      return t;
    default:
      fDataType = mdUnknown;
      return t;
  }
}

TByteArray TMemoryPage::subArray(std::span<const uint8_t> bytes, size_t first, size_t count) {
  // A start at or past the end gives an empty array; otherwise the count is cut to what remains.
  // For example, 10 bytes with first 8 and count 5 yields 2 bytes.
  if (first >= bytes.size()) return {};
  const size_t n = std::min(count, bytes.size() - first);
  return TByteArray(bytes.begin() + static_cast<ptrdiff_t>(first),
                    bytes.begin() + static_cast<ptrdiff_t>(first + n));
}

namespace {

// Calls f(offset, record) for every record of one page in order, the
// end-of-page record included; none after it.
template <class F>
void WalkPage(std::span<const uint8_t> page, F&& f) {
  const size_t length = page.size();
  // A page needs its 8 header bytes and one whole record. Bytes after the last full group of four
  // are ignored.
  if (length < TMemoryPage::FirstRecord + 4) return;
  double t = TMemoryData::GsmTimeToDateTime(BigEndian32(page.subspan(2, 4)));
  for (size_t i = TMemoryPage::FirstRecord; i + 3 < length; i += 4) {
    TMemoryData record;
    // Each record starts from the time the previous one returned, beginning with the page time, so
    // time steps and measurement seconds add up along the page.
    t = record.addData(page.subspan(i, 4), t);
    f(i, record);
    if (record.fDataType == mdEndOfPage) break;
  }
}

// Calls WalkPage for every page of a block: 64 bytes each, the last one
// what remains.
template <class F>
void WalkPages(std::span<const uint8_t> bytes, F&& f) {
  for (size_t p = 0; p < bytes.size(); p += TMemoryPage::PageSize)
    WalkPage(bytes.subspan(p, std::min(TMemoryPage::PageSize, bytes.size() - p)), f);
}

void AddRecord(TStringList& records, size_t offset, const TMemoryData& record) {
  // Each record is copied to the heap, and the list, which owns its objects, frees it. Offsets
  // restart on every page, so parseRecord's keys repeat across pages.
  records.AddObject(std::to_string(offset), new TMemoryData(record));
}

}  // namespace

std::unique_ptr<TStringList> TMemoryPage::getData(std::span<const uint8_t> page) {
  auto records = std::make_unique<TStringList>();
  records->SetOwnsObjects(true);
  WalkPage(page, [&](size_t offset, const TMemoryData& record) { AddRecord(*records, offset, record); });
  return records;
}

std::unique_ptr<TStringList> TMemoryPage::parseRecord(std::span<const uint8_t> bytes) {
  auto records = std::make_unique<TStringList>();
  records->SetOwnsObjects(true);
  WalkPages(bytes, [&](size_t offset, const TMemoryData& record) { AddRecord(*records, offset, record); });
  return records;
}

int TMemoryPage::countNonMeasurements(std::span<const uint8_t> bytes) {
  // A record's kind is in its first byte alone.
  int others = 0;
  for (size_t p = 0; p < bytes.size(); p += PageSize) {
    const size_t length = std::min(PageSize, bytes.size() - p);
    // The length guard sits in the loop condition and skips short pages as WalkPage does. FF is
    // counted before the break, matching the record WalkPage hands on.
    for (size_t i = FirstRecord; length >= FirstRecord + 4 && i + 3 < length; i += 4) {
      const uint8_t b0 = bytes[p + i];
      if (TMemoryData::getHighNibble(b0) <= 14) continue;
      ++others;
      if (b0 == 0xFF) break;
    }
  }
  return others;
}

void TMemoryPage::forEachMeasurement(std::span<const uint8_t> bytes,
                                     const std::function<void(const TMemoryData&)>& f) {
  // The count of non-measurements that the template returns is dropped here.
  forEachMeasurementOf(bytes, f);
}

}  // namespace lumbro
