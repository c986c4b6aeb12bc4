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

}  // namespace lumbro
