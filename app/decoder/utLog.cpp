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

void Write2LogAt(const std::string& baseDir, const std::tm& localTime, const std::string& text) {
  try {
    const std::string dir = baseDir + "/log";
    ::mkdir(dir.c_str(), 0755);  // fails harmlessly when it exists
    const std::string path = dir + "/" + LogFileName(localTime);
    // A line that does not fit whole is not left cut off.
    AppendWhole(path, LogStamp(localTime) + ": " + text + "\r\n");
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
