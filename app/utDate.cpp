#include "utDate.h"

#include "ESBDates.h"
#include "Timezones.h"
#include "plTimeZone.h"

namespace lumbro {

TDateTime UTCToTime(TDateTime utc) {
  TTimeZoneInformation tzi;
  GetTimeZoneInformationForYear(Date2Year(utc), tzi);  // a UTC record when unreadable
  return UTCToTZLocalTime(tzi, utc);
}

}  // namespace lumbro
