// Local time of UTC clock values.
#pragma once

#include "platform/plTimeZone.h"
#include "rtl/rtlDateTime.h"

namespace lumbro {

// The local clock value of a UTC clock value under the current system time
// zone, with the daylight-saving rules of the UTC value's year.
TDateTime UTCToTime(TDateTime utc);

// UTCToTime for the many values of one export: the zone's rules are read
// once for each year met, not for every value.
class TUTCToTime {
 public:
  TDateTime operator()(TDateTime utc);

 private:
  int year_ = 0;
  bool read_ = false;
  TTimeZoneInformation zone_;
};

// The clock value with the milliseconds dropped, after rounding to the
// millisecond: 12:00:00.999 gives 12:00:00, 11:59:59.9999996 gives 12:00:00.
TDateTime WholeSeconds(TDateTime value);

}  // namespace lumbro
