#include "app/utDate.h"

#include "app/ESBDates.h"
#include "app/Timezones.h"
#include "platform/plTimeZone.h"

namespace lumbro {

TDateTime UTCToTime(TDateTime utc) {
  TTimeZoneInformation tzi;
  GetTimeZoneInformationForYear(Date2Year(utc), tzi);  // a UTC record when unreadable
  return UTCToTZLocalTime(tzi, utc);
}

TDateTime WholeSeconds(TDateTime value) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, 0);
}

}  // namespace lumbro
