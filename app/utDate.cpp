// Local time of UTC clock values.
#include "app/utDate.h"

#include <cmath>
#include <cstdint>

#include "app/ESBDates.h"
#include "app/Timezones.h"
#include "platform/plTimeZone.h"

namespace lumbro {

TDateTime UTCToTime(TDateTime utc) { return TUTCToTime{}(utc); }

TDateTime TUTCToTime::operator()(TDateTime utc) {
  const int year = Date2Year(utc);
  if (!read_ || year != year_) {
    zone_ = TTimeZoneInformation{};
    GetTimeZoneInformationForYear(year, zone_);  // a UTC record when unreadable
    year_ = year;
    read_ = true;
  }
  return UTCToTZLocalTime(zone_, utc);
}

TDateTime WholeSeconds(TDateTime value) {
  // A value of the years 1 to 9999 is cut on its count of milliseconds: the
  // days and the whole seconds of the day give the same value the calendar
  // round trip below gives, for a fraction of its work (one per stored value).
  constexpr int64_t msPerDay = 86400000;
  constexpr int64_t firstDay = -693593;  // 0001-01-01
  constexpr int64_t lastDay = 2958465;   // 9999-12-31
  const double scaled = value * MSecsPerDay;
  if (scaled >= static_cast<double>(firstDay * msPerDay) && scaled < static_cast<double>((lastDay + 1) * msPerDay)) {
    const int64_t total = std::llround(scaled);
    int64_t days = total / msPerDay;
    int64_t rest = total % msPerDay;
    if (rest < 0) {
      rest += msPerDay;
      --days;
    }
    if (days >= firstDay && days <= lastDay)
      return static_cast<double>(days) + static_cast<double>(rest / 1000 * 1000) / MSecsPerDay;
  }
  // Outside those years the encoding refuses the date.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, 0);
}

}  // namespace lumbro
