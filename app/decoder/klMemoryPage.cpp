#include "app/decoder/klMemoryPage.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <iterator>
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

// 10^n for n >= 0: exact up to 10^22; beyond, the products of further
// factors 10.
double PowerOf10(int n) {
  static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (n < static_cast<int>(std::size(powers))) return powers[n];
  double p = powers[std::size(powers) - 1];
  for (int i = static_cast<int>(std::size(powers)) - 1; i < n; ++i) p *= 10.0;
  return p;
}

// std::nearbyint in the default rounding mode (to nearest, a half to even),
// without the library call: below 2^52, adding 2^52 leaves no fraction bits,
// so the addition itself rounds. The sign is put back, so -0.3 gives -0.0.
static_assert(FLT_EVAL_METHOD == 0, "doubles must be computed as doubles");
double RoundHalfEven(double x) {
  constexpr double TwoTo52 = 4503599627370496.0;
  const double magnitude = std::fabs(x);
  if (!(magnitude < TwoTo52)) return x;  // already whole (or not a number)
  return std::copysign((magnitude + TwoTo52) - TwoTo52, x);
}

// round(v / 10^k) * 10^k with a half going to the even neighbour. A
// negative k multiplies and divides by the exact 10^-k, so the result is the
// double nearest to the decimal value.
double RoundTo(double v, int k) {
  if (k < 0) {
    const double p = PowerOf10(-k);
    return RoundHalfEven(v * p) / p;
  }
  const double p = PowerOf10(k);
  return RoundHalfEven(v / p) * p;
}

// The number of decimal digits of m (1 for 0): from its binary length
// times log10(2) (1233 / 4096, never too high), which is one short below
// the next power of ten.
int DecimalDigits(uint64_t m) {
  static constexpr auto powers = [] {
    std::array<uint64_t, 20> p{};
    p[0] = 1;
    for (size_t n = 1; n < p.size(); ++n) p[n] = p[n - 1] * 10;
    return p;
  }();
  const int guess = std::bit_width(m) * 1233 >> 12;
  return guess + (m >= powers[static_cast<size_t>(guess)]) + (m == 0);
}

}  // namespace

double TMemoryData::GsmTimeToDateTime(uint32_t seconds) {
  const int64_t msecs = int64_t{seconds} * 1000 + MSecsYear1To2000;
  const int64_t days = msecs / MSecsPerDay;
  const int64_t timeOfDay = msecs % MSecsPerDay;
  return static_cast<double>(days - DateDelta) + static_cast<double>(timeOfDay) / MSecsPerDay;
}

namespace {

// KFloat_RoundTo without the exception (a measurement that is no usable
// number is common enough not to pay for one): false where it raises.
bool RoundToDigits(double value, int digits, double& rounded) {
  // Truncating to a signed 64-bit integer must be possible.
  if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0) return false;
  const int64_t m = static_cast<int64_t>(value);
  if (value == 0.0) {
    rounded = 0.0;
    return true;
  }
  // Below 1 the digits are decimal places; else they count from the
  // integer part's first digit.
  const uint64_t magnitude = m < 0 ? uint64_t{0} - static_cast<uint64_t>(m) : static_cast<uint64_t>(m);
  rounded = RoundTo(value, (m == 0 ? 0 : DecimalDigits(magnitude)) - digits);
  return true;
}

// n / SecsPerDay for the 16 values of a measurement's seconds (a nibble),
// worked out once: the same doubles as the division.
constexpr auto NibbleSecondsAsDays = [] {
  std::array<double, 16> days{};
  for (int n = 0; n < 16; ++n) days[static_cast<size_t>(n)] = n / SecsPerDay;
  return days;
}();

}  // namespace

double TMemoryData::KFloat_RoundTo(double value, int digits) {
  double rounded = 0.0;
  if (!RoundToDigits(value, digits, rounded)) throw std::range_error("Invalid floating point operation");
  return rounded;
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
    // getSingle of b1 b2 b3 00, composed in a register.
    const uint32_t bits = (uint32_t{bytes[1]} << 24) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 8);
    if (!RoundToDigits(std::bit_cast<float>(bits), 6, fValue)) fValue = BadValue;
    fAbsTime = t + NibbleSecondsAsDays[static_cast<size_t>(getLowNibble(b0))];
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

namespace {

// Calls f(offset, record) for every record of one page in order, the
// end-of-page record included; none after it.
template <class F>
void WalkPage(std::span<const uint8_t> page, F&& f) {
  const size_t length = page.size();
  if (length < TMemoryPage::FirstRecord + 4) return;
  double t = TMemoryData::GsmTimeToDateTime(BigEndian32(page.subspan(2, 4)));
  for (size_t i = TMemoryPage::FirstRecord; i + 3 < length; i += 4) {
    TMemoryData record;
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
  forEachMeasurementOf(bytes, f);
}

}  // namespace lumbro
