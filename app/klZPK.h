// ZPK, the importer that reads the TOA5 files of jobs with a ZPK site: finds
// its process and the time of its latest import of a site in its monthly log
// files ("log/log_yyyy_mm.txt" in the folder of its executable).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/klJob.h"
#include "app/decoder/klLogList.h"
#include "app/klSettings.h"
#include "rtl/rtlDateTime.h"

namespace lumbro {

class T_ZPK {
 public:
  T_ZPK(TSettings& settings, const std::string& jobName);
  ~T_ZPK();
  T_ZPK(const T_ZPK&) = delete;
  T_ZPK& operator=(const T_ZPK&) = delete;

  void addToLogg(const std::string& text);
  // The log file of the month of date; "" when ZPK is not running.
  std::string getZPKLogFileName(TDateTime date);
  // Time of the latest import of the job's site in that month's log, or
  // 1900-01-01 12:00:00 when there is none.
  TDateTime getLatestJobImportMonth(TDateTime date);
  // The later of this month's and last month's.
  TDateTime getLatestJobImport();

  TSettings* fSettings;
  std::unique_ptr<T_Job> fJob;
  std::string fProcessName;
  uint16_t fMinutesToWait;
  TLogList* fLoggList;
  bool fIsRunning;
};

// 1900-01-01 12:00:00: no import found.
TDateTime ZPKNoImport();

// The ZPK gate for a job whose TOA5 file exists and that names a ZPK site:
// true when the file may be replaced, that is when ZPK runs and imported the
// site after the file's last change, at least fMinutesToWait minutes ago.
bool ZPKApprovesExport(TSettings& settings, const std::string& jobName, const std::string& toa5FileName);

}  // namespace lumbro
