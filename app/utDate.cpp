// Local time of UTC clock values.
#include "app/utDate.h"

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
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, 0);
}

}  // namespace lumbro
