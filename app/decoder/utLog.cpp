// The daily log file beside the executable.
#include "app/decoder/utLog.h"

#include <sys/stat.h>

#include <ctime>

#include "platform/plFiles.h"
#include "platform/plPaths.h"
#include "rtl/rtlText.h"

namespace lumbro {

std::string LogStamp(const std::tm& t) {
  return Format("%d%02d%02d_%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                t.tm_sec);
}

std::string LogFileName(const std::tm& t) {
  return Format("%d%02d%02d_Lumbro.log", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

namespace {

// The texts of the last second and day that a thread logged at: a cycle
// logs many lines within a second, and formatting them anew for each line
// would cost more than writing the line.
struct TStampCache {
  int year = -1, mon = -1, mday = -1, hour = -1, min = -1, sec = -1;
  std::string baseDir, dir, path, stamp;
};

bool SameDay(const TStampCache& c, const std::tm& t) {
  return c.year == t.tm_year && c.mon == t.tm_mon && c.mday == t.tm_mday;
}

bool SameSecond(const TStampCache& c, const std::tm& t) {
  return SameDay(c, t) && c.hour == t.tm_hour && c.min == t.tm_min && c.sec == t.tm_sec;
}

}  // namespace

void Write2LogAt(const std::string& baseDir, const std::tm& localTime, const std::string& text) {
  try {
    thread_local TStampCache cache;
    if (!SameDay(cache, localTime) || cache.baseDir != baseDir) {
      cache.baseDir = baseDir;
      cache.dir = baseDir + "/log";
      cache.path = cache.dir + "/" + LogFileName(localTime);
    }
    if (!SameSecond(cache, localTime)) {
      cache.stamp = LogStamp(localTime) + ": ";
      cache.year = localTime.tm_year;
      cache.mon = localTime.tm_mon;
      cache.mday = localTime.tm_mday;
      cache.hour = localTime.tm_hour;
      cache.min = localTime.tm_min;
      cache.sec = localTime.tm_sec;
    }
    std::string line;
    line.reserve(cache.stamp.size() + text.size() + 2);
    line.append(cache.stamp).append(text).append("\r\n");
    // A line that does not fit whole is not left cut off. The folder is
    // made when the file cannot be opened (the first line, or the folder
    // removed meanwhile).
    if (!AppendWhole(cache.path, line)) {
      ::mkdir(cache.dir.c_str(), 0755);  // fails harmlessly when it exists
      AppendWhole(cache.path, line);
    }
  } catch (...) {
    // The line is lost; logging never stops the caller.
  }
}

void Write2Log(const std::string& text) {
  try {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    Write2LogAt(ExecutableDir(), local, text);
  } catch (...) {
  }
}

}  // namespace lumbro
