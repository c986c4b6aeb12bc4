// The settings, read from the INI file at every call.
#include "app/klSettings.h"

#include <algorithm>

#include "platform/plPaths.h"
#include "rtl/rtlText.h"
#include "app/decoder/utLog.h"

namespace lumbro {

namespace {
// Null until the first getInstance call, and null again after freeInstance.
TSettings* g_instance = nullptr;
}

TSettings& TSettings::getInstance() {
  // A call after freeInstance builds a new object over the same file name.
  if (g_instance == nullptr) g_instance = new TSettings(ExecutableSibling(".ini"));
  return *g_instance;
}

void TSettings::freeInstance() {
  delete g_instance;
  g_instance = nullptr;
}

TSettings::TSettings(const std::string& iniFileName) : INIFile(iniFileName) {
  // Sorted, case-insensitive and ignoring duplicates: a job named twice in the Jobs section, even
  // in other case, is listed once, and T_Job looks names up with Find.
  fJobsList.SetSorted(true);
  fJobsList.SetDuplicates(TDuplicates::dupIgnore);
  fJobsList.SetCaseSensitive(false);
}

TSettings::~TSettings() = default;

std::string TSettings::getDB_Server() const { return INIFile.ReadString("DB", "Server", ""); }
std::string TSettings::getDB_Path() const { return INIFile.ReadString("DB", "Path", ""); }
std::string TSettings::getDB_Password() const { return INIFile.ReadString("DB", "Password", "tallowfen"); }
std::string TSettings::getMail_POP3_Server() const { return INIFile.ReadString("Mail", "POP3 Server", ""); }
std::string TSettings::getMail_Username() const { return INIFile.ReadString("Mail", "Username", ""); }
std::string TSettings::getMail_Password() const { return INIFile.ReadString("Mail", "Password", ""); }

int TSettings::getMail_SessionTimeout() const {
  // ReadInteger's default covers a missing key; for example 0 or -5 give 600, 3000000 gives
  // 2000000, and 90 stays 90.
  const int seconds = INIFile.ReadInteger("Mail", "SessionTimeout", DefaultSessionTimeout);
  if (seconds <= 0) return DefaultSessionTimeout;
  return std::min(seconds, MaxSessionTimeout);
}

bool TSettings::IsYes(const std::string& section, const std::string& key) const {
  // A missing key reads as "No", so it counts as false.
  return SameText(INIFile.ReadString(section, key, "No"), "Yes");
}

bool TSettings::GetOptionDeleteImportedEMails() const { return IsYes("Mail", "DeleteImportedEMail"); }

TStringList& TSettings::getJobsList() {
  // The hold keeps the section list and every job's Active flag to one reading of the file.
  const TIniFile::THold hold(INIFile);
  if (!INIFile.SectionExists("Jobs")) {
    // Only logged: the refill below still runs.
    Write2Log("Settings-Error: Section \"Jobs\" doesn't exist in ini-file!");
  }
  // The list is a member handed out by reference, so a refill changes what earlier callers hold.
  fJobsList.Clear();
  for (const auto& key : INIFile.ReadSection("Jobs")) fJobsList.Add(key);
  // Walks backwards so a Delete does not shift entries not yet checked.
  for (int i = fJobsList.Count() - 1; i >= 0; --i) {
    if (!JobIsActive(fJobsList.Strings(i))) fJobsList.Delete(i);
  }
  return fJobsList;
}

bool TSettings::JobIsActive(const std::string& jobName) const { return IsYes(jobName, "Active"); }

std::string TSettings::getJobGSMType(const std::string& jobName) const {
  return INIFile.ReadString(jobName, "Type", "");
}

std::string TSettings::getJobTOA5FileName(const std::string& jobName) const {
  return INIFile.ReadString(jobName, "Toa5FileName", "");
}

std::string TSettings::getZPKSiteName(const std::string& jobName) const {
  return INIFile.ReadString(jobName, "ZPKSiteName", "");
}

std::unique_ptr<TStringList> TSettings::getJobGSMChannelList(const std::string& typeName) const {
  auto list = std::make_unique<TStringList>();
  const TIniFile::THold hold(INIFile);
  // Ten channels when the type names no count; a count of 0 or less gives an empty list.
  const int n = INIFile.ReadInteger(typeName, "Channels", 10);
  for (int i = 0; i < n; ++i) {
    const std::string value = INIFile.ReadString(typeName, "CH" + std::to_string(i), "");
    const size_t bar = value.find('|');
    if (bar == std::string::npos) {
      // Adds an entry even without a bar, so the index still matches the channel number: "Temp"
      // becomes "=Temp", a missing CHn becomes "=".
      list->Add("=" + value);
    } else {
      // Splits at the first bar only: "a|b|c" becomes "a=b|c".
      list->Add(value.substr(0, bar) + "=" + value.substr(bar + 1));
    }
  }
  return list;
}

}  // namespace lumbro
