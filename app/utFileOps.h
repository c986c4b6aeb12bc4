// File helpers.
#pragma once

#include <string>

#include "rtl/rtlDateTime.h"

namespace lumbro {

// The file's creation (when the file system keeps it), last-access and
// last-write times, from UTC less the system zone's standard bias (daylight
// saving is not applied). modified is cut to the minute. False, and nothing
// set, when the file cannot be opened for reading.
bool GetFileTimes(const std::string& fileName, TDateTime& created, TDateTime& accessed, TDateTime& modified);

}  // namespace lumbro
