// Local time of UTC clock values.
#pragma once

#include "rtl/rtlDateTime.h"

namespace lumbro {

// The local clock value of a UTC clock value under the current system time
// zone, with the daylight-saving rules of the UTC value's year.
TDateTime UTCToTime(TDateTime utc);

// The clock value with the milliseconds dropped, after rounding to the
// millisecond: 12:00:00.999 gives 12:00:00, 11:59:59.9999996 gives 12:00:00.
TDateTime WholeSeconds(TDateTime value);

}  // namespace lumbro
