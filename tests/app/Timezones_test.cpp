/*
 * Tests the time-zone code from several sides. Zones parsed from POSIX TZ rules are checked for
 * UTC-to-local conversion, transition dates, biases and comparisons. Calendar helpers are checked
 * against std::chrono and against a decode-and-encode round trip. UTCToTime and the TUTCToTime
 * converter are checked against glibc's localtime_r under real TZ settings. The registry-backed
 * zone list is checked over an in-memory store shared by every reader and writer in a test,
 * covering loading, write access, renames and adding.
 */
#include "app/Timezones.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <tuple>
#include <cstdint>
#include <iomanip>
#include <stdexcept>
#include <vector>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "app/ESBDates.h"
#include "app/utDate.h"

namespace lumbro {
namespace {

// Parses the rule for 2024 only. A failed parse is reported without stopping the test, with the
// rule as the message, and whatever ParsePosixTZ left in tzi is still returned.
TTimeZoneInformation ZoneOf(const char* rule) {
  TTimeZoneInformation tzi;
  EXPECT_TRUE(ParsePosixTZ(rule, 2024, tzi)) << rule;
  return tzi;
}

TDateTime At(int y, int m, int d, int h, int n, int s) { return EncodeDate(y, m, d) + EncodeTime(h, n, s, 0); }

// Only whole seconds are compared, so millisecond differences never show in these strings.
std::string Text(TDateTime v) { return FormatDateTime("yyyy-mm-dd hh:nn:ss", v); }

// CET is UTC+1 in standard time and UTC+2 in daylight time. The switch at 02:00 local standard
// time is 01:00 UTC on March 31, so 00:59:59 UTC gives 01:59:59 and 01:00:00 gives 03:00:00. The
// return at 03:00 local daylight time is also 01:00 UTC on October 27.
TEST(TimeZoneConversion, OneHourEastWithEuropeanRules) {
  // Daylight saving from the last Sunday of March 02:00 to the last Sunday of October 03:00.
  const TTimeZoneInformation cet = ZoneOf("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case { TDateTime utc; const char* local; };
  // The fifth case lies 0.05 ms before the switch (0.5 / MSecsPerDay / 10 days) and must already
  // convert as daylight time.
  for (const Case c : {Case{At(2024, 1, 15, 12, 0, 0), "2024-01-15 13:00:00"},
                       Case{At(2024, 7, 1, 12, 0, 0), "2024-07-01 14:00:00"},
                       Case{At(2024, 3, 31, 0, 59, 59), "2024-03-31 01:59:59"},
                       Case{At(2024, 3, 31, 1, 0, 0), "2024-03-31 03:00:00"},
                       // exactly at the daylight start, within 0.1 ms
                       Case{At(2024, 3, 31, 1, 0, 0) - 0.5 / MSecsPerDay / 10, "2024-03-31 03:00:00"},
                       Case{At(2024, 10, 27, 0, 59, 59), "2024-10-27 02:59:59"},
                       Case{At(2024, 10, 27, 1, 0, 0), "2024-10-27 02:00:00"}}) {
    EXPECT_EQ(Text(UTCToTZLocalTime(cet, c.utc)), c.local) << Text(c.utc);
  }
}

// Daylight time runs from October to April, so the start month comes after the end month. January
// 12:00 UTC becomes 23:00 (+11) and July becomes 22:00 (+10).
TEST(TimeZoneConversion, SouthernOrderAndZonesWithoutRules) {
  const TTimeZoneInformation sydney = ZoneOf("AEST-10AEDT,M10.1.0,M4.1.0/3");
  EXPECT_EQ(Text(UTCToTZLocalTime(sydney, At(2024, 1, 15, 12, 0, 0))), "2024-01-15 23:00:00");
  EXPECT_EQ(Text(UTCToTZLocalTime(sydney, At(2024, 7, 1, 12, 0, 0))), "2024-07-01 22:00:00");
  // A zone with no rules applies its fixed bias all year: +5:30 turns 12:00 into 17:30.
  EXPECT_EQ(Text(UTCToTZLocalTime(ZoneOf("<+0530>-5:30"), At(2024, 7, 1, 12, 0, 0))), "2024-07-01 17:30:00");
  // A record that names another year applies to its year only: bias alone elsewhere.
  const TTimeZoneInformation israel2024 = ZoneOf("IST-2IDT,M3.4.4/26,M10.5.0");
  EXPECT_EQ(Text(UTCToTZLocalTime(israel2024, At(2024, 7, 1, 12, 0, 0))), "2024-07-01 15:00:00");
  // ZoneOf parsed the rule for 2024 only, so in 2025 only the standard +2 applies: 14:00, not
  // 15:00.
  EXPECT_EQ(Text(UTCToTZLocalTime(israel2024, At(2025, 7, 1, 12, 0, 0))), "2025-07-01 14:00:00");
}

// In DayOfMonth2Date, dow 1 is Sunday and 7 is Saturday. Week 5 means the last such day: October
// 2024 has only four Sundays, and week 5 gives the 27th.
TEST(TimeZoneConversion, TransitionDates) {
  struct Case { int y, m, week, dow; const char* date; };
  for (const Case c : {Case{2024, 3, 5, 1, "2024-03-31"}, Case{2024, 10, 5, 1, "2024-10-27"},
                       Case{2024, 3, 2, 1, "2024-03-10"}, Case{2024, 11, 1, 1, "2024-11-03"},
                       Case{2024, 2, 5, 5, "2024-02-29"}, Case{2024, 6, 4, 7, "2024-06-22"},
                       Case{2024, 9, 1, 1, "2024-09-01"}, Case{2023, 4, 5, 1, "2023-04-30"}}) {
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd", DayOfMonth2Date(c.y, c.m, c.week, c.dow)), c.date)
        << c.y << "/" << c.m << " week " << c.week << " dow " << c.dow;
  }
  // Weeks outside 1..5 have no date and yield 0.
  EXPECT_EQ(DayOfMonth2Date(2024, 3, 0, 1), 0);
  EXPECT_EQ(DayOfMonth2Date(2024, 3, 6, 1), 0);

  // The fields are year, month, day of week, day, hour, minute, second, ms. Year 0 makes the rule
  // recur every year, and wDay 5 with day of week 0 means the last Sunday, here March 31 at 02:00.
  // Day of week 0 is Sunday here, unlike DayOfMonth2Date.
  TSystemTime rule{0, 3, 0, 5, 2, 0, 0, 0};
  EXPECT_EQ(Text(DSTDate2Date(rule, 2024)), "2024-03-31 02:00:00");
  rule.wDay = 0;  // a record without a valid week has no date
  EXPECT_EQ(DSTDate2Date(rule, 2024), 0);
  // A non-zero year makes wDay a day of the month that holds in that year alone, so 2025 gives 0.
  const TSystemTime absolute{2024, 3, 5, 29, 2, 0, 0, 0};
  EXPECT_EQ(Text(DSTDate2Date(absolute, 2024)), "2024-03-29 02:00:00");
  EXPECT_EQ(DSTDate2Date(absolute, 2025), 0);
  EXPECT_EQ(DSTDate2Date(TSystemTime{}, 2024), 0);

  // The biases are minutes added to local time to get UTC. CET gives -60 in standard time and -60
  // - 60 = -120 in daylight time, and the transition times are local.
  TDateTime dst = 0, std = 0;
  int32_t dstBias = 0, stdBias = 0;
  ASSERT_TRUE(GetTZDaylightSavingInfoForYear(ZoneOf("CET-1CEST,M3.5.0,M10.5.0/3"), 2024, dst, std, dstBias, stdBias));
  EXPECT_EQ(Text(dst), "2024-03-31 02:00:00");
  EXPECT_EQ(Text(std), "2024-10-27 03:00:00");
  EXPECT_EQ(dstBias, -120);
  EXPECT_EQ(stdBias, -60);
  // A zone without daylight rules reports false.
  EXPECT_FALSE(GetTZDaylightSavingInfoForYear(ZoneOf("UTC0"), 2024, dst, std, dstBias, stdBias));
}

TEST(TimeZoneConversion, ComparisonHelpers) {
  // 1 / 864000000 of a day is 0.1 ms. A gap of 0.09 ms counts as equal; a gap of 0.11 ms does not.
  EXPECT_TRUE(DateEQ(1.0, 1.0 + 0.9 / 864000000.0));
  EXPECT_FALSE(DateEQ(1.0, 1.0 + 1.1 / 864000000.0));
  const TSystemTime base{2024, 3, 0, 31, 2, 0, 0, 0};
  EXPECT_EQ(CompareSysTime(base, base), 0);
  // Bumping any single field by one must make the record compare as later, with exactly -1 and 1
  // as the results.
  for (auto field : {&TSystemTime::wYear, &TSystemTime::wMonth, &TSystemTime::wDayOfWeek, &TSystemTime::wDay,
                     &TSystemTime::wHour, &TSystemTime::wMinute, &TSystemTime::wSecond,
                     &TSystemTime::wMilliseconds}) {
    TSystemTime later = base;
    later.*field += 1;
    EXPECT_EQ(CompareSysTime(base, later), -1);
    EXPECT_EQ(CompareSysTime(later, base), 1);
  }
  // Year before month: a later year wins over an earlier month.
  EXPECT_EQ(CompareSysTime(TSystemTime{2025, 1}, TSystemTime{2024, 12}), 1);

  const TTimeZoneInformation a = ZoneOf("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_TRUE(IsEqualTZ(a, ZoneOf("CET-1CEST,M3.5.0,M10.5.0/3")));
  EXPECT_FALSE(IsEqualTZ(a, ZoneOf("MET-1MEST,M3.5.0,M10.5.0/3")));   // names
  EXPECT_FALSE(IsEqualTZ(a, ZoneOf("CET-1CEST,M3.5.0,M10.5.0/2")));   // transition
  EXPECT_FALSE(IsEqualTZ(a, ZoneOf("CET-2CEST,M3.5.0,M10.5.0/3")));   // bias
  // Only the units up to each name's terminator take part in the comparison. "CET" ends at index
  // 3, so changes at index 5 or 31 are ignored. Overwriting index 3 lengthens the name to "CET!x",
  // which does make the zones differ.
  TTimeZoneInformation leftovers = a;  // names compare as text, up to their end
  leftovers.StandardName[5] = u'x';
  leftovers.DaylightName[31] = u'y';
  EXPECT_TRUE(IsEqualTZ(a, leftovers));
  leftovers.StandardName[3] = u'!';
  EXPECT_FALSE(IsEqualTZ(a, leftovers));
}

TEST(CalendarHelpers, DecodeMatchesTheCivilCalendar) {
  using namespace std::chrono;
  // Day 0 is 1899-12-30. The range -693593..2958465 runs from 0001-01-01 to 9999-12-31, tested in
  // steps of 13 days.
  const sys_days zero = sys_days{year{1899} / December / 30};
  for (int n = -693593; n <= 2958465; n += 13) {  // 0001-01-01 .. 9999-12-31
    const year_month_day ymd{zero + days{n}};
    uint16_t y = 0, m = 0, d = 0;
    // The added 0.99 of a day must not move the decoded date.
    OptDecodeDateW(n + 0.99, y, m, d);
    // ASSERT stops at the first mismatch rather than reporting thousands.
    ASSERT_EQ((std::array<int, 3>{y, m, d}),
              (std::array<int, 3>{static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                                  static_cast<int>(static_cast<unsigned>(ymd.day()))}))
        << n;
  }
}

// WholeSeconds against the calendar: decoded into its parts, rounded to the
// millisecond, and encoded again without the milliseconds.
TEST(CalendarHelpers, WholeSecondsMatchesTheCalendarRoundTrip) {
  // The reference result: DecodeDateTime rounds to the millisecond, and encoding again drops the
  // milliseconds. A rounding carry into the next second or day is therefore taken over as it
  // happens.
  const auto calendar = [](TDateTime v) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    DecodeDateTime(v, y, mo, d, h, mi, s, ms);
    return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, 0);
  };
  std::vector<TDateTime> values;
  // Every day's edges over the whole range (steps of 7 days), both signs of
  // the clock value, and the halves of a millisecond on either side.
  for (int n = -693593; n <= 2958465; n += 7) {
    // The parts around 86399.9995 s sit where rounding to the millisecond may carry into the next
    // day.
    for (double part : {0.0, 0.5, 0.999, 43199.9995 / 86400.0, 86399.9994 / 86400.0, 86399.9995 / 86400.0,
                        86399.9996 / 86400.0, 1.0 - 1e-12})
      values.push_back(n + part);
  }
  // Values the converter sees: seconds of recent years with a few
  // milliseconds and the rounding noise of the GSM clock.
  std::uint64_t seed = 88172645463325252ull;
  // A xorshift64 step with a fixed seed, so every run checks the same values.
  for (int i = 0; i < 200000; ++i) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    // Day 36526 plus up to 1e8 seconds (about 1157 days) in tenths of a second, plus up to 6e-9 of
    // a day (about 0.52 ms) of noise.
    values.push_back(36526.0 + static_cast<double>(seed % 1000000000ull) / 86400.0 / 10.0 +
                     static_cast<double>(seed % 7) * 1e-9);
  }
  // Seventeen digits print the failing double precisely enough to reproduce it.
  for (TDateTime v : values) ASSERT_EQ(WholeSeconds(v), calendar(v)) << std::setprecision(17) << v;
  // Days before the year 1 or after 9999 are refused as the encoding refuses them.
  for (TDateTime v : {-693594.0, -693593.0 - 1e-6, 2958466.0, 2958465.999999999})
    EXPECT_THROW(WholeSeconds(v), std::invalid_argument) << std::setprecision(17) << v;
}

TEST(CalendarHelpers, YearsAndMonths) {
  // Years divisible by 100 are leap years only when also divisible by 400: 1900 and 2100 are not,
  // 2000 and 2400 are.
  for (int y : {1900, 2023, 2100}) EXPECT_FALSE(IsLeapYear(y)) << y;
  for (int y : {2000, 2024, 2400}) EXPECT_TRUE(IsLeapYear(y)) << y;
  struct Case { int y, m, days; };
  for (const Case c : {Case{2024, 2, 29}, Case{2023, 2, 28}, Case{1900, 2, 28}, Case{2000, 2, 29}, Case{2024, 4, 30},
                       Case{2024, 6, 30}, Case{2024, 9, 30}, Case{2024, 11, 30}, Case{2024, 1, 31}, Case{2024, 12, 31}}) {
    // The 15th keeps every case well inside its month.
    const TDateTime v = EncodeDate(c.y, c.m, 15);
    EXPECT_EQ(DaysInMonth(v), c.days) << c.y << "-" << c.m;
    EXPECT_EQ(Date2Year(v), c.y);
    EXPECT_EQ(Date2Month(v), c.m);
    EXPECT_EQ(DateIsLeapYear(v), IsLeapYear(c.y));
  }
}

// UTCToTime under TZ against the C library's localtime_r.
class TZEnvironment {
 public:
  // The previous TZ is saved so that the destructor can restore it, or unset TZ if there was none.
  // tzset is needed after each change, or localtime_r keeps the old zone.
  explicit TZEnvironment(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TZEnvironment() {
    if (had_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

struct LocalFields { int y, m, d, h, n, s; };

// tm counts years from 1900 and months from 0, so both are shifted to match DecodeDateTime.
LocalFields Glibc(time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// Unix seconds become a UTC TDateTime and go through UTCToTime under the process's TZ.
// Milliseconds are dropped.
LocalFields Ours(time_t t) {
  int y, m, d, h, n, s, ms;
  DecodeDateTime(UTCToTime(UnixToDateTime(t)), y, m, d, h, n, s, ms);
  return {y, m, d, h, n, s};
}

::testing::AssertionResult Same(time_t t) {
  // An AssertionResult lets a failure print both dates side by side.
  const LocalFields a = Glibc(t), b = Ours(t);
  if (std::tie(a.y, a.m, a.d, a.h, a.n, a.s) == std::tie(b.y, b.m, b.d, b.h, b.n, b.s)) {
    return ::testing::AssertionSuccess();
  }
  char buf[160];
  std::snprintf(buf, sizeof buf, "at %lld: glibc %04d-%02d-%02d %02d:%02d:%02d, ours %04d-%02d-%02d %02d:%02d:%02d",
                static_cast<long long>(t), a.y, a.m, a.d, a.h, a.n, a.s, b.y, b.m, b.d, b.h, b.n, b.s);
  return ::testing::AssertionFailure() << buf;
}

// tm_gmtoff is the offset east of UTC in seconds. A difference between t and t + 3600 means a
// switch falls within that hour.
long Offset(time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_gmtoff;
}

class AgainstGlibc : public ::testing::TestWithParam<const char*> {};

TEST_P(AgainstGlibc, HourlyAndAtEverySwitch) {
  TZEnvironment tz(GetParam());
  const time_t from = 1420070400;  // 2015-01-01 00:00:00 UTC
  const time_t to = 2145916800;    // 2038-01-01 00:00:00 UTC
  int switches = 0;
  // Hourly from 2015 up to, but not including, 2038.
  for (time_t t = from; t < to; t += 3600) {
    ASSERT_TRUE(Same(t));
    if (Offset(t) == Offset(t + 3600)) continue;
    // The offset changes within the next hour: find the switch to the second.
    time_t lo = t, hi = t + 3600;
    // Bisection keeps lo on the old offset and hi on the new one. It ends with hi = lo + 1, so hi
    // is the first second of the new offset.
    while (hi - lo > 1) {
      const time_t mid = lo + (hi - lo) / 2;
      (Offset(mid) == Offset(lo) ? lo : hi) = mid;
    }
    ++switches;
    // The second before the switch, the switch itself and the second after must all match glibc.
    ASSERT_TRUE(Same(hi - 1));
    ASSERT_TRUE(Same(hi));
    ASSERT_TRUE(Same(hi + 1));
  }
  // Each listed zone except "UTC" is expected to switch twice in each of the 23 years 2015..2037,
  // which gives 46 switches.
  const bool hasDaylightSaving = std::string(GetParam()) != "UTC";
  EXPECT_EQ(switches, hasDaylightSaving ? 2 * 23 : 0);
}

// One converter over values in time order, across switches and years,
// gives what UTCToTime gives for each value alone.
TEST_P(AgainstGlibc, OneConverterForAnExportsValues) {
  TZEnvironment tz(GetParam());
  // A single converter is reused for every value. Whatever it carries from one call to the next
  // must not change its result.
  TUTCToTime toLocal;
  // Three times 366 days in steps of 1800 s gives 52704 values.
  for (time_t t = 1420070400; t < 1420070400 + 3 * 366 * 86400; t += 1800) {
    const TDateTime utc = UnixToDateTime(t);
    ASSERT_EQ(toLocal(utc), UTCToTime(utc)) << t;
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, AgainstGlibc,
                         ::testing::Values("Europe/Zurich", "America/New_York", "Australia/Sydney", "UTC"),
                         [](const auto& info) {
                           // gtest parameter names may hold only letters, digits and underscores,
                           // so "Europe/Zurich" becomes "Europe_Zurich".
                           std::string name = info.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// The zone list over the local-machine root.
class RegistryZones : public ::testing::Test {
 protected:
  void SetUp() override {
    TRegistry reg(store_);
    // The true argument lets OpenKey create the key. Only this key holds a complete zone; "Broken"
    // is there to be skipped.
    ASSERT_TRUE(reg.OpenKey(TimeZoneRegKey() + "\\W. Europe Standard Time", true));
    PutTZToRegistry(reg, "(UTC+01:00) Amsterdam, Berlin, Bern", ZoneOf("CET-1CEST,M3.5.0,M10.5.0/3"));
    ASSERT_TRUE(reg.OpenKey(TimeZoneRegKey() + "\\Broken", true));
    reg.WriteBinary("TZI", std::string(43, '\0'));  // not 44 bytes: skipped
    reg.WriteString("Display", "broken");
  }
  // Every TRegistry and zone list in a test shares this store, so later readers see earlier
  // writes.
  std::shared_ptr<TRegistryStore> store_ = std::make_shared<TMemoryRegistryStore>();
};

TEST_F(RegistryZones, ReloadReadsZonesWithA44ByteTZI) {
  TQzRegistryTimeZones zones(store_);
  ASSERT_EQ(zones.Count(), 1);
  const TQzRegistryTimeZone* z = zones.Items(0);
  // The key's name serves as both the English name and the registry key.
  EXPECT_EQ(z->EnglishName(), "W. Europe Standard Time");
  EXPECT_EQ(z->RegistryKey(), "W. Europe Standard Time");
  EXPECT_EQ(z->DisplayName(), "(UTC+01:00) Amsterdam, Berlin, Bern");
  EXPECT_TRUE(IsEqualTZ(z->TimeZone(), ZoneOf("CET-1CEST,M3.5.0,M10.5.0/3")));
  EXPECT_TRUE(z->Modified());  // loading goes through the setters, before the owner is set
  EXPECT_EQ(z->Owner(), &zones);
}

// Each case writes a standard name and reads the zone into a TTimeZoneInformation. It then writes
// that zone under "Copy" and compares what comes back.
TEST_F(RegistryZones, NamesKeepTheirCharacters) {
  struct Case { const char* stored; const char* readBack; };
  const Case cases[] = {
      {"Mitteleurop\xC3\xA4ische Zeit \xE2\x82\xAC \xF0\x9F\x95\x90", nullptr},  // 2-, 3- and 4-byte UTF-8
      {"caf\xE9 Zeit", "caf\xC3\xA9 Zeit"},  // not UTF-8: the byte as Latin-1
      {"123456789012345678901234567890\xF0\x9F\x95\x90", "123456789012345678901234567890"},  // no half pair
  };
  for (const Case& c : cases) {
    TRegistry reg(store_);
    ASSERT_TRUE(reg.OpenKey(TimeZoneRegKey() + "\\W. Europe Standard Time", false));
    reg.WriteString("Std", c.stored);
    std::string display;
    TTimeZoneInformation tz;
    ASSERT_TRUE(GetTZFromRegistry(reg, display, tz));
    ASSERT_TRUE(reg.OpenKey(TimeZoneRegKey() + "\\Copy", true));
    PutTZToRegistry(reg, display, tz);
    EXPECT_EQ(reg.ReadString("Std"), c.readBack ? c.readBack : c.stored) << c.stored;
    // The daylight name is untouched by the changed standard name and still comes from the parsed
    // rule.
    EXPECT_EQ(reg.ReadString("Dlt"), "CEST");
  }
}

// Without SetFullAccess, a setter throws, clears the modified mark and leaves the stored value as
// it was.
TEST_F(RegistryZones, ChangesNeedWriteAccess) {
  TQzRegistryTimeZones zones(store_);
  TQzRegistryTimeZone* z = zones.Items(0);
  try {
    z->SetDisplayName("changed");
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "TQzRegistryTimeZones: WriteAccess not set.");
  }
  EXPECT_FALSE(z->Modified());  // the failed update cleared the mark
  // Setting an equal zone is a no-op, so it neither throws nor marks the zone.
  z->SetTimeZone(z->TimeZone());  // unchanged: nothing happens
  EXPECT_FALSE(z->Modified());
  TRegistry reg(store_);
  ASSERT_TRUE(reg.OpenKeyReadOnly(TimeZoneRegKey() + "\\W. Europe Standard Time"));
  EXPECT_EQ(reg.ReadString("Display"), "(UTC+01:00) Amsterdam, Berlin, Bern");
}

TEST_F(RegistryZones, ChangesAreWrittenAndRenamesMoveTheKey) {
  TQzRegistryTimeZones zones(store_);
  // Full access makes each setter write through to the store.
  zones.SetFullAccess(true);
  TQzRegistryTimeZone* z = zones.Items(0);
  z->SetTimeZone(ZoneOf("EET-2EEST,M3.5.0/3,M10.5.0/4"));
  EXPECT_TRUE(z->Modified());
  // Renaming moves the key: only "Broken" and the new name remain under the zone root.
  z->SetEnglishName("E. Europe Standard Time");
  EXPECT_EQ(z->RegistryKey(), "E. Europe Standard Time");

  TRegistry reg(store_);
  ASSERT_TRUE(reg.OpenKey(TimeZoneRegKey(), false));
  auto names = reg.GetKeyNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Broken", "E. Europe Standard Time"}));

  auto added = std::make_unique<TQzRegistryTimeZone>();
  added->SetEnglishName("UTC");
  added->SetDisplayName("(UTC) Coordinated Universal Time");
  added->SetTimeZone(ZoneOf("UTC0"));
  // Add takes ownership of the raw pointer and makes the list its owner. Release keeps the
  // unique_ptr from freeing it as well.
  zones.Add(added.release());

  EXPECT_EQ(zones.Count(), 2);
  EXPECT_EQ(zones.Items(1)->Owner(), &zones);

  TQzRegistryTimeZones reloaded(store_);
  // The reload counts two zones because "Broken" is still skipped.
  ASSERT_EQ(reloaded.Count(), 2);
  for (int i = 0; i < reloaded.Count(); ++i) {
    const TQzRegistryTimeZone* r = reloaded.Items(i);
    if (r->EnglishName() == "UTC") {
      EXPECT_EQ(r->DisplayName(), "(UTC) Coordinated Universal Time");
      EXPECT_TRUE(IsEqualTZ(r->TimeZone(), ZoneOf("UTC0")));
    } else {
      EXPECT_EQ(r->EnglishName(), "E. Europe Standard Time");
      EXPECT_EQ(r->DisplayName(), "(UTC+01:00) Amsterdam, Berlin, Bern");
      EXPECT_TRUE(IsEqualTZ(r->TimeZone(), ZoneOf("EET-2EEST,M3.5.0/3,M10.5.0/4")));
    }
  }
}

// Adding a zone owned by another list writes it into the target's store. The zone stays in its
// source list, and its owner is unchanged.
TEST_F(RegistryZones, AZoneOfAnotherListIsWrittenButStaysThere) {
  auto other = std::make_shared<TMemoryRegistryStore>();
  TQzRegistryTimeZones source(store_);
  TQzRegistryTimeZones target(other);
  target.SetFullAccess(true);
  target.Add(source.Items(0));  // both lists are freed at the end: one owner only
  EXPECT_EQ(target.Count(), 0);
  EXPECT_EQ(source.Items(0)->Owner(), &source);
  TQzRegistryTimeZones reloaded(other);
  ASSERT_EQ(reloaded.Count(), 1);
  EXPECT_EQ(reloaded.Items(0)->DisplayName(), "(UTC+01:00) Amsterdam, Berlin, Bern");
}

}  // namespace
}  // namespace lumbro
