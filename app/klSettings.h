// Settings over the INI file named like the executable with ".ini". Every
// getter reads the file when called, so an edited file takes effect at once
// (the INI file object parses it again only when it changed).
#pragma once

#include <memory>
#include <string>

#include "app/decoder/klLogList.h"
#include "rtl/rtlIniFile.h"
#include "rtl/rtlStringList.h"

namespace lumbro {

class TSettings {
 public:
  // The process-wide object, created over ExecutableSibling(".ini") on first use.
  static TSettings& getInstance();
  // Frees the process-wide object (the main window does this at shut-down).
  static void freeInstance();

  explicit TSettings(const std::string& iniFileName);
  ~TSettings();
  TSettings(const TSettings&) = delete;
  TSettings& operator=(const TSettings&) = delete;

  std::string getDB_Server() const;
  std::string getDB_Path() const;
  // The database user's password; "tallowfen" when the file names none.
  std::string getDB_Password() const;
  std::string getMail_POP3_Server() const;
  std::string getMail_Username() const;
  std::string getMail_Password() const;
  bool GetOptionDeleteImportedEMails() const;
  // Seconds a POP3 session may take in all (key "SessionTimeout"); a
  // missing, non-numeric or non-positive value gives DefaultSessionTimeout;
  // at most MaxSessionTimeout (its milliseconds fit an int).
  static constexpr int DefaultSessionTimeout = 600;
  static constexpr int MaxSessionTimeout = 2000000;
  int getMail_SessionTimeout() const;

  // Names of the active jobs: sorted, case-insensitive, no duplicates. The
  // list belongs to the settings and is refilled on each call.
  TStringList& getJobsList();
  bool JobIsActive(const std::string& jobName) const;
  std::string getJobGSMType(const std::string& jobName) const;
  std::string getJobTOA5FileName(const std::string& jobName) const;
  std::string getZPKSiteName(const std::string& jobName) const;
  // Entries name=unit, index = channel number. The caller owns the list.
  std::unique_ptr<TStringList> getJobGSMChannelList(const std::string& typeName) const;

  // The shared log (not owned).
  TLogList* fLoggList = nullptr;

  TIniFile INIFile;

 private:
  bool IsYes(const std::string& section, const std::string& key) const;

  TStringList fJobsList;
};

}  // namespace lumbro
