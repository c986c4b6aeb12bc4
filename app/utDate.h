// Local time of UTC clock values.
#pragma once

#include "rtl/rtlDateTime.h"

namespace lumbro {

// The local clock value of a UTC clock value under the current system time
// zone, with the daylight-saving rules of the UTC value's year.
TDateTime UTCToTime(TDateTime utc);

}  // namespace lumbro
