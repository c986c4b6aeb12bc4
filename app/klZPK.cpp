// The ZPK importer's process and its latest import of a site.
#include "app/klZPK.h"

#include <cctype>
#include <fstream>
#include <stdexcept>

#include "platform/plPaths.h"
#include "rtl/rtlStringList.h"
#include "app/utFileOps.h"
#include "app/decoder/utLog.h"
#include "app/utSystem.h"

namespace lumbro {

namespace {

// The folder part of the path with its trailing slash, so that a file name can be appended
// directly: "/opt/zpk/zpkagent.exe" gives "/opt/zpk/". A path without a slash gives "", and the
// log name built from it is then relative.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file's lines, split as a string list splits its text (CR LF, LF or CR).
void ReadLines(const std::string& fileName, TStringList& lines) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open file \"" + fileName + "\".");
  lines.LoadFromStream(&in);
}

// A field of the time stamp: characters from..from+count-1 (1-based) as a
// decimal number.
int StampField(const std::string& line, size_t from, size_t count) {
  // A start past the line's end gives an empty text, and a short line gives fewer than count
  // characters. The digit check then rejects both, as well as signs and spaces that std::stoi
  // would accept.
  const std::string text = from - 1 < line.size() ? line.substr(from - 1, count) : std::string();
  bool digits = !text.empty();
  for (char c : text) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  if (!digits) throw std::runtime_error("'" + text + "' is not a valid integer value");
  return std::stoi(text);
}

}  // namespace

TDateTime ZPKNoImport() { return EncodeDate(1900, 1, 1) + EncodeTime(12, 0, 0, 0); }

T_ZPK::T_ZPK(TSettings& settings, const std::string& jobName)
    : fSettings(&settings), fProcessName("zpkagent.exe"), fMinutesToWait(5), fLoggList(settings.fLoggList) {
  // Whether the process runs is checked once, here. Every later call of this object uses this
  // answer.
  fIsRunning = processExists(fProcessName);
  if (!fIsRunning) addToLogg("Warning: ZPK doesn't seems to be running!");
  fJob = std::make_unique<T_Job>(settings, jobName);
}

T_ZPK::~T_ZPK() = default;

void T_ZPK::addToLogg(const std::string& text) { AddToLog(fLoggList, text); }

std::string T_ZPK::getZPKLogFileName(TDateTime date) {
  if (!fIsRunning) return {};
  std::string exe;
  // A process that went away meanwhile gives no folder, and so no file.
  if (GetProcessFileName(getProcessId(fProcessName), exe) != 0 || exe.empty()) return {};
  return FolderOf(exe) + "log/log_" + FormatDateTime("yyyy_mm", date) + ".txt";
}

TDateTime T_ZPK::getLatestJobImportMonth(TDateTime date) {
  TDateTime result = ZPKNoImport();
  const std::string fileName = getZPKLogFileName(date);
  if (!FileExists(fileName)) {
    Write2Log("Can't find ZPK loggfile \"" + fileName + "\"");
    return result;
  }
  try {
    TStringList lines;
    ReadLines(fileName, lines);
    // The lines are walked from the end, so the last line that names the site is the one taken.
    for (int i = lines.Count() - 1; i >= 0; --i) {
      const std::string line = lines.Strings(i);
      // This is a plain substring match, so a line that names another site containing this site's
      // name also matches.
      if (line.find(fJob->fZPKSiteName) == std::string::npos) continue;
      const int year = StampField(line, 1, 4);
      const int month = StampField(line, 5, 2);
      const int day = StampField(line, 7, 2);
      const int hour = StampField(line, 10, 2);
      const int minute = StampField(line, 13, 2);
      const int second = StampField(line, 16, 2);
      // result is set only after all six fields have parsed. A matching line with a malformed
      // stamp throws, which leaves the no-import value in place, and earlier lines are not tried.
      result = EncodeDate(year, month, day) + EncodeTime(hour, minute, second, 0);
      break;
    }
  } catch (const std::exception& e) {
    Write2Log(std::string("Error T_ZPK.getLatestJobImportMonth:") + e.what());
  }
  return result;
}

TDateTime T_ZPK::getLatestJobImport() {
  // Last month's log is also read, so that an import made late in the previous month still counts
  // after this month's log has begun.
  const TDateTime a = getLatestJobImportMonth(IncMonth(Date(), -1));
  const TDateTime b = getLatestJobImportMonth(Date());
  return b > a ? b : a;
}

bool ZPKApprovesExport(TSettings& settings, const std::string& jobName, const std::string& toa5FileName) {
  TDateTime created = 0, accessed = 0, modified = 0;
  // An unreadable file gets no approval, and the ZPK process is not looked up at all.
  if (!GetFileTimes(toa5FileName, created, accessed, modified)) return false;
  T_ZPK zpk(settings, jobName);
  if (!zpk.fIsRunning) {
    zpk.addToLogg("Cancel export to TOA5");
    return false;
  }
  const TDateTime latest = zpk.getLatestJobImport();
  // modified is cut to the minute, so an import in the same minute as the file's last change does
  // not count as later.
  if (!(latest > modified)) {
    zpk.addToLogg("TOA5 file is newer then latest ZPK import");
    zpk.addToLogg("TOA5 File date   : " + DateTimeToStr(modified));
    zpk.addToLogg("Latest ZPK import: " + DateTimeToStr(latest));
    return false;
  }
  // ZPK writes its line when it takes a file; give it fMinutesToWait minutes
  // to finish reading before the file is replaced.
  if (Now() - zpk.fMinutesToWait / 1440.0 > latest) {
    Write2Log("New toa5 creation possible: Latest job vimport av ZPK:" + DateTimeToStr(latest) +
              " > TOA5 File date: " + DateTimeToStr(modified));
    return true;
  }
  zpk.addToLogg("ZPK import is in progress. Skipping export this time.");
  return false;
}

}  // namespace lumbro
