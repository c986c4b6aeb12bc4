// Process-wide format settings that text conversions read (decimal
// separator, date and time formats). They do not follow the environment's
// locale; they change only when the program sets them.
#pragma once

#include <string>

namespace lumbro {

struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  char DateSeparator = '-';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "yyyy-mm-dd";
  std::string LongDateFormat = "yyyy-mm-dd";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string CurrencyString = "";
};

TFormatSettings& FormatSettings();

}  // namespace lumbro
