#include "app/decoder/klMemoryPage.h"

#include <bit>
#include <cmath>
#include <stdexcept>

namespace lumbro {

namespace {

constexpr double SecsPerDay = 86400.0;
constexpr int64_t MSecsPerDay = 86400000;
// Milliseconds from 0001-01-01 to 2000-01-01, and the day number of
// 0001-01-01 counted so that 1899-12-30 is day 0.
constexpr int64_t MSecsYear1To2000 = 63082368000000;
constexpr int64_t DateDelta = 693594;

uint32_t BigEndian32(std::span<const uint8_t> b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

// 10^n for 0 <= n <= 22, exact in a double.
double PowerOf10(int n) {
  double p = 1.0;
  for (int i = 0; i < n; ++i) p *= 10.0;
  return p;
}

// round(v / 10^k) * 10^k with a half going to the even neighbour. A
// negative k multiplies and divides by the exact 10^-k, so the result is the
// double nearest to the decimal value.
double RoundTo(double v, int k) {
  if (k < 0) {
    const double p = PowerOf10(-k);
    return std::nearbyint(v * p) / p;
  }
  const double p = PowerOf10(k);
  return std::nearbyint(v / p) * p;
}

int DecimalDigits(uint64_t m) {
  int n = 0;
  do {
    ++n;
    m /= 10;
  } while (m != 0);
  return n;
}

}  // namespace

double TMemoryData::GsmTimeToDateTime(uint32_t seconds) {
  const int64_t msecs = int64_t{seconds} * 1000 + MSecsYear1To2000;
  const int64_t days = msecs / MSecsPerDay;
  const int64_t timeOfDay = msecs % MSecsPerDay;
  return static_cast<double>(days - DateDelta) + static_cast<double>(timeOfDay) / MSecsPerDay;
}

double TMemoryData::KFloat_RoundTo(double value, int digits) {
  // Truncating to a signed 64-bit integer must be possible.
  if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0)
    throw std::range_error("Invalid floating point operation");
  const int64_t m = static_cast<int64_t>(value);
  if (value == 0.0) return 0.0;
  if (m == 0) return RoundTo(value, -digits);
  const uint64_t magnitude = m < 0 ? uint64_t{0} - static_cast<uint64_t>(m) : static_cast<uint64_t>(m);
  return RoundTo(value, DecimalDigits(magnitude) - digits);
}

float TMemoryData::getSingle(std::span<const uint8_t, 4> bytes) {
  return std::bit_cast<float>(BigEndian32(bytes));
}

double TMemoryData::addData(std::span<const uint8_t> bytes, double t) {
  if (bytes.size() != 4) return t;
  const uint8_t b0 = bytes[0];
  const int hi = getHighNibble(b0);
  if (hi <= 14) {
    fDataType = mdMeasurement;
    fChannel = hi;
    const uint8_t single[4] = {bytes[1], bytes[2], bytes[3], 0};
    try {
      fValue = KFloat_RoundTo(getSingle(single), 6);
    } catch (const std::range_error&) {
      fValue = BadValue;
    }
    fAbsTime = t + getLowNibble(b0) / SecsPerDay;
    return fAbsTime;
  }
  switch (b0) {
    case 0xF0:
      fDataType = mdTimeStep;
      fTimeDiv = bytes[1] * 65536 + bytes[2] * 256 + bytes[3];
      fAbsTime = t + fTimeDiv / SecsPerDay;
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
  if (first >= bytes.size()) return {};
  const size_t n = std::min(count, bytes.size() - first);
  return TByteArray(bytes.begin() + static_cast<ptrdiff_t>(first),
                    bytes.begin() + static_cast<ptrdiff_t>(first + n));
}

std::unique_ptr<TStringList> TMemoryPage::getData(std::span<const uint8_t> page) {
  auto records = std::make_unique<TStringList>();
  records->SetOwnsObjects(true);
  const size_t length = page.size();
  if (length < FirstRecord + 4) return records;
  double t = TMemoryData::GsmTimeToDateTime(BigEndian32(page.subspan(2, 4)));
  bool endOfPage = false;
  for (size_t i = FirstRecord; !endOfPage && i + 3 < length; i += 4) {
    auto record = std::make_unique<TMemoryData>();
    t = record->addData(page.subspan(i, 4), t);
    endOfPage = record->fDataType == mdEndOfPage;
    records->AddObject(std::to_string(i), record.release());
  }
  return records;
}

std::unique_ptr<TStringList> TMemoryPage::parseRecord(std::span<const uint8_t> bytes) {
  auto records = std::make_unique<TStringList>();
  records->SetOwnsObjects(true);
  for (size_t p = 0; p < bytes.size(); p += PageSize) {
    const TByteArray page = subArray(bytes, p, PageSize);
    auto pageRecords = getData(page);
    // The records move over to the result; the page's list goes.
    pageRecords->SetOwnsObjects(false);
    records->AddStrings(*pageRecords);
  }
  return records;
}

}  // namespace lumbro
