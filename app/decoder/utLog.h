// Daily log file: "log/" beside the executable, one file a day named
// yyyymmdd_Lumbro.log, each line "yyyymmdd_hh:nn:ss: text" with CR LF.
#pragma once

#include <ctime>
#include <string>

namespace lumbro {

// Appends one stamped line to today's file. Never raises.
void Write2Log(const std::string& text);

// The same into a given folder at a given local time (the folder "log" is
// created inside baseDir). Never raises.
void Write2LogAt(const std::string& baseDir, const std::tm& localTime, const std::string& text);

std::string LogStamp(const std::tm& localTime);      // 20240307_09:05:01
std::string LogFileName(const std::tm& localTime);   // 20240307_Lumbro.log

}  // namespace lumbro
