// The standard text forms of numbers, dates and times that the columns'
// text path uses. They follow the layer's format settings
// (rtl/rtlFormat.h), never the process locale. Failures raise
// std::invalid_argument with the conversion's message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/rtlCurrency.h"
#include "rtl/rtlDateTime.h"

namespace lumbro {

// 15 significant digits, the shorter of fixed and exponent form ("1E20",
// "1E-5", "0.1"); "NAN", "INF", "-INF".
std::string FloatToStr(double value);
// A decimal number with the settings' separator, blanks around allowed.
// Raises "'<text>' is not a valid floating point value" (also for NaN and
// infinity texts).
double StrToFloat(std::string_view text);
// Raises "'<text>' is not a valid integer value" outside 32 bits.
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);

// Decimal text to currency (decimals past the fourth are cut off) and
// back (no trailing zeros: "1.5"). Raises "Invalid numeric format :<text>".
Currency StrToCurr(std::string_view text);
std::string CurrToStr(Currency value);

std::string DateToStr(TDateTime value);  // short date format
std::string TimeToStr(TDateTime value);  // long time format
// Date (in the order of the short date format, parts separated by the date
// separator), optionally followed by a blank and a time (hours, minutes,
// seconds and milliseconds separated by the time separator and "."); or a
// time alone. Raises "'<text>' is not a valid date and time".
TDateTime StrToDateTime(std::string_view text);
// A time alone. Raises "'<text>' is not a valid time".
TDateTime StrToTime(std::string_view text);

}  // namespace lumbro
