#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <stdexcept>

#include "app/decoder/klMemoryPage.h"

namespace lumbro {
namespace {

constexpr double Second = 1.0 / 86400.0;

const TMemoryData& Record(const TStringList& list, int i) {
  return *static_cast<const TMemoryData*>(list.Objects(i));
}

// A page: header with the page time, then the given record bytes.
TByteArray Page(uint32_t pageTime, std::initializer_list<uint8_t> records) {
  TByteArray page = {0, 0, static_cast<uint8_t>(pageTime >> 24), static_cast<uint8_t>(pageTime >> 16),
                     static_cast<uint8_t>(pageTime >> 8), static_cast<uint8_t>(pageTime), 0, 0};
  page.insert(page.end(), records);
  return page;
}

TEST(TMemoryData, GsmTimeToDateTime) {
  EXPECT_EQ(TMemoryData::GsmTimeToDateTime(0), 36526.0);           // 2000-01-01 00:00:00
  EXPECT_EQ(TMemoryData::GsmTimeToDateTime(86400), 36527.0);       // 2000-01-02
  EXPECT_DOUBLE_EQ(TMemoryData::GsmTimeToDateTime(43200), 36526.5);
  EXPECT_DOUBLE_EQ(TMemoryData::GsmTimeToDateTime(0xFFFFFFFFu), 36526.0 + 4294967295.0 / 86400.0);
}

TEST(TMemoryData, KFloatRoundTo) {
  const struct {
    double value;
    int digits;
    double expected;
  } cases[] = {
      {123.456789, 6, 123.457},
      {1234567.8, 6, 1234570.0},
      {0.0001234567, 6, 0.000123},
      {2.5000005, 6, 2.5},
      {-123.456789, 6, -123.457},
      // Just below a half: scaling by 10^4 must not round it up to one.
      {99.99995, 6, 99.9999},
      {-99.99995, 6, -99.9999},
      {0.0, 6, 0.0},
      {10.0, 6, 10.0},
      // A half goes to the even neighbour.
      {1234565.0, 6, 1234560.0},
      {1234575.0, 6, 1234580.0},
      {2.5, 1, 2.0},
      {3.5, 1, 4.0},
      {-2.5, 1, -2.0},
      // Below 1 the digits are decimal places.
      {0.4999999, 6, 0.5},
      {0.0000004, 6, 0.0},
      {-9223372036854775808.0, 6, -9.22337e18},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(TMemoryData::KFloat_RoundTo(c.value, c.digits), c.expected) << c.value;
}

// The rounding against the C library's decimal text of the value, which is
// exact: values at and a few steps beside the halves of the last kept
// digit, over the scales that six digits give.
TEST(TMemoryData, KFloatRoundToRoundsTheValueItself) {
  std::mt19937_64 random(28);
  int checked = 0;
  for (int places = -6; places <= 6; ++places) {
    for (int i = 0; i < 400; ++i) {
      // A half of the last kept digit: (n + 0.5) * 10^-places, n of six digits.
      const double n = static_cast<double>(100000 + random() % 900000);
      const double half = places >= 0 ? (n + 0.5) / std::pow(10.0, places) : (n + 0.5) * std::pow(10.0, -places);
      for (int steps = -3; steps <= 3; ++steps) {
        double v = half;
        for (int s = 0; s < std::abs(steps); ++s) v = std::nextafter(v, steps < 0 ? 0.0 : 1e300);
        for (const double value : {v, -v}) {
          // Six significant digits: the decimal places are 6 - (digits of the integer part), at least
          // 6 below 1.
          char text[64];
          if (places >= 0 || std::fabs(value) < 1.0)
            std::snprintf(text, sizeof text, "%.*f", std::fabs(value) < 1.0 ? 6 : places, value);
          else
            std::snprintf(text, sizeof text, "%.5e", value);
          const double expected = std::strtod(text, nullptr);
          ASSERT_EQ(std::bit_cast<uint64_t>(TMemoryData::KFloat_RoundTo(value, 6)), std::bit_cast<uint64_t>(expected))
              << std::hexfloat << value << " expected " << text;
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 70000);
}

TEST(TMemoryData, KFloatRoundToFailsWhereTruncationFails) {
  for (const double v : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN(), 9223372036854775808.0, 1e30, -1e19})
    EXPECT_THROW(TMemoryData::KFloat_RoundTo(v, 6), std::range_error) << v;
}

TEST(TMemoryData, GetSingleReadsBigEndian) {
  const uint8_t ten[4] = {0x41, 0x20, 0x00, 0x00};
  EXPECT_EQ(TMemoryData::getSingle(ten), 10.0f);
  const uint8_t minusOneAndHalf[4] = {0xBF, 0xC0, 0x00, 0x00};
  EXPECT_EQ(TMemoryData::getSingle(minusOneAndHalf), -1.5f);
  EXPECT_EQ(TMemoryData::getHighNibble(0x23), 2);
  EXPECT_EQ(TMemoryData::getLowNibble(0x23), 3);
}

TEST(TMemoryData, AddDataByKind) {
  const double t = 36526.0;
  const struct {
    TByteArray bytes;
    int kind;
    int channel;
    double value;
    int timeDiv;
    double absTime;
    double next;
  } cases[] = {
      {{0x23, 0x41, 0x20, 0x00}, mdMeasurement, 2, 10.0, 0, t + 3 * Second, t + 3 * Second},
      {{0xE0, 0xBF, 0xC0, 0x00}, mdMeasurement, 14, -1.5, 0, t, t},
      {{0x0F, 0x00, 0x00, 0x00}, mdMeasurement, 0, 0.0, 0, t + 15 * Second, t + 15 * Second},
      {{0xF0, 0x00, 0x0E, 0x10}, mdTimeStep, 0, 0.0, 3600, t + 3600 * Second, t + 3600 * Second},
      {{0xF0, 0xFF, 0xFF, 0xFF}, mdTimeStep, 0, 0.0, 16777215, t + 16777215 * Second, t + 16777215 * Second},
      {{0xF4, 'a', 'b', 'c'}, mdText, 0, 0.0, 0, 0.0, t},
      {{0xFF, 0x00, 0x00, 0x00}, mdEndOfPage, 0, 0.0, 0, 0.0, t},
      {{0xF7, 0x01, 0x02, 0x03}, mdUnknown, 0, 0.0, 0, 0.0, t},
      // Bad float bits: infinity, NaN, and 2^63 whose integer part is too large.
      {{0x17, 0x7F, 0x80, 0x00}, mdMeasurement, 1, TMemoryData::BadValue, 0, t + 7 * Second, t + 7 * Second},
      {{0x17, 0x7F, 0xC0, 0x00}, mdMeasurement, 1, TMemoryData::BadValue, 0, t + 7 * Second, t + 7 * Second},
      {{0x10, 0x5F, 0x00, 0x00}, mdMeasurement, 1, TMemoryData::BadValue, 0, t, t},
      {{0x10, 0xFF, 0x80, 0x00}, mdMeasurement, 1, TMemoryData::BadValue, 0, t, t},
      // Not four bytes: nothing happens.
      {{0x23, 0x41, 0x20}, mdUnknown, 0, 0.0, 0, 0.0, t},
      {{0x23, 0x41, 0x20, 0x00, 0x00}, mdUnknown, 0, 0.0, 0, 0.0, t},
  };
  for (const auto& c : cases) {
    TMemoryData record;
    const double next = record.addData(c.bytes, t);
    SCOPED_TRACE(::testing::Message() << "record " << std::hex << int{c.bytes[0]} << " " << int{c.bytes[1]});
    EXPECT_EQ(record.fDataType, c.kind);
    EXPECT_EQ(record.fChannel, c.channel);
    EXPECT_DOUBLE_EQ(record.fValue, c.value);
    EXPECT_EQ(record.fTimeDiv, c.timeDiv);
    EXPECT_DOUBLE_EQ(record.fAbsTime, c.absTime);
    EXPECT_DOUBLE_EQ(next, c.next);
  }
  TMemoryData text;
  text.addData(TByteArray{0xF4, 'a', 'b', 'c'}, t);
  EXPECT_EQ(text.fText, u"abc");
}

// A measurement's seconds (its low nibble) move the running time by
// exactly the division's result, bit for bit.
TEST(TMemoryData, MeasurementSecondsAreTheDivisionsDays) {
  for (const double t : {0.0, 36526.0, 36526.0 + 1.0 / 3.0, 50000.123456789}) {
    for (int n = 0; n < 16; ++n) {
      volatile double seconds = n;  // divided at run time
      const double expected = t + seconds / 86400.0;
      TMemoryData record;
      const uint8_t bytes[4] = {static_cast<uint8_t>(0x30 | n), 0x41, 0x20, 0x00};
      EXPECT_EQ(std::bit_cast<uint64_t>(record.addData(bytes, t)), std::bit_cast<uint64_t>(expected)) << n;
      EXPECT_EQ(std::bit_cast<uint64_t>(record.fAbsTime), std::bit_cast<uint64_t>(expected)) << n;
    }
  }
}

TEST(TMemoryPage, SubArrayNeverPassesTheEnd) {
  const TByteArray bytes = {1, 2, 3, 4, 5};
  EXPECT_EQ(TMemoryPage::subArray(bytes, 1, 3), (TByteArray{2, 3, 4}));
  EXPECT_EQ(TMemoryPage::subArray(bytes, 3, 64), (TByteArray{4, 5}));
  EXPECT_EQ(TMemoryPage::subArray(bytes, 5, 1), TByteArray{});
  EXPECT_EQ(TMemoryPage::subArray(bytes, 99, 1), TByteArray{});
}

TEST(TMemoryPage, RunningTimeAccumulates) {
  // Page time 86400 (2000-01-02); a measurement 3 s on, a time step of an
  // hour, then a measurement with no seconds of its own.
  const auto records = TMemoryPage::getData(Page(86400, {0x23, 0x41, 0x20, 0x00,  //
                                                         0xF0, 0x00, 0x0E, 0x10,  //
                                                         0x10, 0x41, 0x20, 0x00,  //
                                                         0x32, 0x41, 0x20, 0x00}));
  ASSERT_EQ(records->Count(), 4);
  const double t = 36527.0;
  EXPECT_EQ(records->Strings(0), "8");
  EXPECT_EQ(records->Strings(3), "20");
  EXPECT_DOUBLE_EQ(Record(*records, 0).fAbsTime, t + 3 * Second);
  EXPECT_EQ(Record(*records, 2).fAbsTime, Record(*records, 1).fAbsTime);
  EXPECT_DOUBLE_EQ(Record(*records, 2).fAbsTime, t + 3603 * Second);
  EXPECT_DOUBLE_EQ(Record(*records, 3).fAbsTime, t + 3605 * Second);
  EXPECT_EQ(Record(*records, 3).fChannel, 3);
}

TEST(TMemoryPage, PageLengths) {
  const uint8_t m = 0x10;  // channel 1, no seconds
  const struct {
    TByteArray page;
    std::vector<std::string> keys;
  } cases[] = {
      {{}, {}},
      {Page(0, {m, 0, 0}), {}},                         // 11 bytes: no whole record
      {Page(0, {m, 0, 0, 0}), {"8"}},                   // 12 bytes
      {Page(0, {m, 0, 0, 0, m, 0, 0, 0, m, 0}), {"8", "12"}},  // a short page: whole records only
      // An end-of-page record at 20 is kept; 24 and later are not read.
      {Page(0, {m, 0, 0, 0, m, 0, 0, 0, m, 0, 0, 0, 0xFF, 0, 0, 0, m, 0, 0, 0, m, 0, 0, 0}),
       {"8", "12", "16", "20"}},
  };
  for (const auto& c : cases) {
    const auto records = TMemoryPage::getData(c.page);
    EXPECT_EQ(records->ToVector(), c.keys) << "page of " << c.page.size() << " bytes";
  }
}

TEST(TMemoryPage, ParseRecordCutsPagesOf64Bytes) {
  // 70 bytes: one full page of 14 records and a page of 6 bytes.
  TByteArray block = Page(0, {});
  for (int i = 0; i < 14; ++i) block.insert(block.end(), {static_cast<uint8_t>(i << 4 | 1), 0x3F, 0x80, 0x00});
  ASSERT_EQ(block.size(), 64u);
  block.insert(block.end(), {0, 0, 0, 0, 0x0E, 0x10});
  const auto records = TMemoryPage::parseRecord(block);
  ASSERT_EQ(records->Count(), 14);
  EXPECT_EQ(records->Strings(13), "60");
  EXPECT_EQ(Record(*records, 13).fChannel, 13);
  // Fourteen sums of a second: close to the millisecond.
  EXPECT_NEAR(Record(*records, 13).fAbsTime, 36526.0 + 14 * Second, Second / 1000);
  EXPECT_EQ(Record(*records, 13).fValue, 1.0);

  // A second page starts again from its own page time; its keys start at 8 again.
  TByteArray two = Page(0, {0x11, 0x3F, 0x80, 0x00});
  two.resize(64, 0xFF);  // an end-of-page record at 12, then filler
  const TByteArray second = Page(3600, {0x25, 0x40, 0x00, 0x00});
  two.insert(two.end(), second.begin(), second.end());
  const auto both = TMemoryPage::parseRecord(two);
  EXPECT_EQ(both->ToVector(), (std::vector<std::string>{"8", "12", "8"}));
  EXPECT_EQ(Record(*both, 1).fDataType, mdEndOfPage);
  EXPECT_DOUBLE_EQ(Record(*both, 2).fAbsTime, 36526.0 + 3605 * Second);
  EXPECT_EQ(Record(*both, 2).fValue, 2.0);
}

}  // namespace
}  // namespace lumbro
