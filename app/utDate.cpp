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

TDateTime WholeSeconds(TDateTime value) { return WithoutMilliseconds(value); }

}  // namespace lumbro
