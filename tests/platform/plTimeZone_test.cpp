/*
 * Checks how a POSIX TZ rule string becomes a `TTimeZoneInformation` record for a given year, and
 * how the system's rule is found. `ParsePosixTZ` fills in biases in minutes, the names, and the
 * daylight and standard transition dates. It refuses malformed rules without touching the record.
 * `SystemTZRule` takes the rule from `TZ` (a zone name, a path or a rule) or from the zone file.
 * `GetTimeZoneInformationForYear` builds the record from that rule.
 */
#include "platform/plTimeZone.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"

namespace lumbro {
namespace {

// The record's names are fixed 32-element UTF-16 arrays. Building the string from one stops at the
// first NUL.
std::u16string Name(const char16_t (&n)[32]) { return std::u16string(n); }

// One expected record per rule. A year of 0 in a transition means a recurring month/week/weekday
// rule; a nonzero year means an absolute date in that year.
struct RecordCase {
  const char* rule;
  int32_t bias, daylightBias;
  // daylight then standard transition: year, month, week/day, day of week, hour, minute
  uint16_t dy, dm, dd, dw, dh, dn;
  uint16_t sy, sm, sd, sw, sh, sn;
};

// Bias is minutes west of UTC, with the same sign as in the POSIX rule: "CET-1" gives -60. Without
// an explicit daylight offset, daylight is one hour ahead (-60). "LHST-10:30LHDT-11" gives -630
// and a daylight bias of -30. A transition without a time defaults to 02:00.
TEST(PosixRule, MapsOntoTheRecord) {
  const RecordCase cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", -60, -60, 0, 3, 5, 0, 2, 0, 0, 10, 5, 0, 3, 0},
      {"EST5EDT,M3.2.0,M11.1.0", 300, -60, 0, 3, 2, 0, 2, 0, 0, 11, 1, 0, 2, 0},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", -600, -60, 0, 10, 1, 0, 2, 0, 0, 4, 1, 0, 3, 0},
      {"<+0330>-3:30<+0430>,M3.4.0/0:30,M9.4.0", -210, -60, 0, 3, 4, 0, 0, 30, 0, 9, 4, 0, 2, 0},
      {"LHST-10:30LHDT-11,M10.1.0,M4.1.0", -630, -30, 0, 10, 1, 0, 2, 0, 0, 4, 1, 0, 2, 0},
      {"EST5EDT", 300, -60, 0, 3, 2, 0, 2, 0, 0, 11, 1, 0, 2, 0},  // customary default rules
      // Thursday 26:00 of the 4th week: an absolute date of the year (2024-03-29 02:00).
      {"IST-2IDT,M3.4.4/26,M10.5.0", -120, -60, 2024, 3, 29, 5, 2, 0, 0, 10, 5, 0, 2, 0},
      // Saturday 23:00 before the last Sunday (2024-03-30 22:00).
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", 120, -60, 2024, 3, 30, 6, 23, 0, 0, 10, 5, 0, 0, 0},
      // Julian days without and with Feb 29: J60 is 1 March, 59 is 29 February in 2024.
      {"XST3XDT,J60/1,59", 180, -60, 2024, 3, 1, 5, 1, 0, 2024, 2, 29, 4, 2, 0},
  };
  // Rules that cannot be written as a week-of-month rule become absolute 2024 dates. Fourth
  // Thursday of March 2024 is the 28th, and 26:00 lands on Friday the 29th at 02:00. For J60,
  // February 29 is never counted, so it is always March 1. Plain 59 is zero-based and counts
  // February 29, which gives 2024-02-29.
  for (const auto& c : cases) {
    TTimeZoneInformation tzi;
    // The year is passed because absolute transition dates depend on it.
    ASSERT_TRUE(ParsePosixTZ(c.rule, 2024, tzi)) << c.rule;
    EXPECT_EQ(tzi.Bias, c.bias) << c.rule;
    EXPECT_EQ(tzi.StandardBias, 0) << c.rule;
    EXPECT_EQ(tzi.DaylightBias, c.daylightBias) << c.rule;
    const auto& d = tzi.DaylightDate;
    const auto& s = tzi.StandardDate;
    EXPECT_EQ((std::array{d.wYear, d.wMonth, d.wDay, d.wDayOfWeek, d.wHour, d.wMinute}),
              (std::array{c.dy, c.dm, c.dd, c.dw, c.dh, c.dn}))
        << c.rule;
    EXPECT_EQ((std::array{s.wYear, s.wMonth, s.wDay, s.wDayOfWeek, s.wHour, s.wMinute}),
              (std::array{c.sy, c.sm, c.sd, c.sw, c.sh, c.sn}))
        << c.rule;
  }
}

// Angle-bracket names are stored without the brackets. A rule with no daylight part leaves both
// transition months at 0, which marks a zone without daylight saving.
TEST(PosixRule, NamesAndZonesWithoutDaylightSaving) {
  TTimeZoneInformation tzi;
  ASSERT_TRUE(ParsePosixTZ("CET-1CEST,M3.5.0,M10.5.0/3", 2024, tzi));
  EXPECT_EQ(Name(tzi.StandardName), u"CET");
  EXPECT_EQ(Name(tzi.DaylightName), u"CEST");
  ASSERT_TRUE(ParsePosixTZ("<+05>-5", 2024, tzi));
  EXPECT_EQ(tzi.Bias, -300);
  EXPECT_EQ(Name(tzi.StandardName), u"+05");
  EXPECT_EQ(tzi.DaylightDate.wMonth, 0);
  EXPECT_EQ(tzi.StandardDate.wMonth, 0);
}

// The bad rules cover a name shorter than three letters, a missing offset, a single transition,
// month 13, week 6, weekday 7, trailing text, an unclosed bracket and a zone name in place of a
// rule.
TEST(PosixRule, RefusesMalformedRules) {
  for (const char* bad : {"", "CE-1", "CET", "CET-1CEST,M3.5.0", "CET-1CEST,M13.5.0,M10.5.0", "CET-1CEST,M3.6.0,M10.5.0",
                          "CET-1CEST,M3.5.7,M10.5.0", "CET-1CEST,M3.5.0,M10.5.0/3x", "<+05-5", "Europe/Zurich"}) {
    TTimeZoneInformation tzi;
    // A sentinel bias: a refused rule must leave the record exactly as it was.
    tzi.Bias = 12345;
    EXPECT_FALSE(ParsePosixTZ(bad, 2024, tzi)) << bad;
    EXPECT_EQ(tzi.Bias, 12345) << bad;
  }
}

// `TZ` may hold a zone name, a name with a leading colon, an absolute path to a zone file, or a
// POSIX rule itself. An empty value or an unknown zone falls back to "UTC0".
TEST(SystemRule, ComesFromTZOrTheZoneFile) {
  struct Case { const char* tz; const char* rule; };
  for (const Case c : {Case{"Europe/Zurich", "CET-1CEST,M3.5.0,M10.5.0/3"},
                       Case{":America/New_York", "EST5EDT,M3.2.0,M11.1.0"},
                       Case{"/usr/share/zoneinfo/Australia/Sydney", "AEST-10AEDT,M10.1.0,M4.1.0/3"},
                       Case{"UTC", "UTC0"},
                       Case{"CET-1CEST,M3.5.0,M10.5.0/3", "CET-1CEST,M3.5.0,M10.5.0/3"},
                       Case{"", "UTC0"},
                       Case{"No/Such_Zone", "UTC0"}}) {
    test::ScopedEnv tz("TZ", c.tz);
    EXPECT_EQ(SystemTZRule(), c.rule) << c.tz;
  }
  test::ScopedEnv unset("TZ", nullptr);
  // With `TZ` unset, the rule comes from /etc/localtime, or "UTC0" if that file yields no rule.
  EXPECT_EQ(SystemTZRule(), ReadTZifRule("/etc/localtime").empty() ? "UTC0" : ReadTZifRule("/etc/localtime"));
}

// Rewrites the zone file between calls, so a rule read earlier must not hide a later change to the
// file.
TEST(SystemRule, ZoneFileChangesAreSeen) {
  test::TempDir dir;
  const std::string zone = (dir.path() / "zone").string();
  const auto write = [&](const std::string& rule) {
    // A 44-byte block starting with "TZif2", then the POSIX rule on its own line between newlines
    // at the end. That is enough for the rule to be found.
    std::string data = "TZif2";
    data.resize(44, '\0');
    data += "\nsome binary data\n" + rule + "\n";
    FILE* f = std::fopen(zone.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  };
  test::ScopedEnv tz("TZ", zone.c_str());
  write("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(SystemTZRule(), "CET-1CEST,M3.5.0,M10.5.0/3");
  write("EET-2EEST,M3.5.0/3,M10.5.0/4");
  EXPECT_EQ(SystemTZRule(), "EET-2EEST,M3.5.0/3,M10.5.0/4");
  TTimeZoneInformation tzi;
  // Builds the record from the current system rule. "EET-2" gives a bias of -120.
  EXPECT_TRUE(GetTimeZoneInformationForYear(2024, tzi));
  EXPECT_EQ(tzi.Bias, -120);
}

}  // namespace
}  // namespace lumbro
