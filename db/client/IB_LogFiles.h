// TLogFiles: the layer's holder of log-file settings (folder, extension,
// the file-name and line-stamp formats, the sub-folder of SQL logs) and
// of the log files it has open. MyLog() is the one instance of the
// process: it starts and stops with the layer's shared state
// (IB_SharedState.h), its line-stamp format cleared. Nothing in the layer
// writes through it.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "db/client/IB_SharedState.h"
#include "rtl/rtlObject.h"
#include "rtl/rtlStringList.h"

namespace lumbro {

class TLogFiles : public TObject {
 public:
  TLogFiles();
  ~TLogFiles() override;
  TLogFiles(const TLogFiles&) = delete;
  TLogFiles& operator=(const TLogFiles&) = delete;

  // The folder of the log files; empty by default.
  const std::string& LogDir() const { return FLogDir; }
  void SetLogDir(const std::string& v) { FLogDir = v; }
  // The extension of the log files, "log" by default.
  const std::string& LogExt() const { return FLogExt; }
  void SetLogExt(const std::string& v) { FLogExt = v; }
  // The date format of a log file's name, "\"LOG\"yyyymmddhh" by default.
  const std::string& LogFmt() const { return FLogFmt; }
  void SetLogFmt(const std::string& v) { FLogFmt = v; }
  // The date format that stamps each line, "[ddd hh:nn:ss.zzzz]" by default.
  const std::string& ItemFmt() const { return FItemFmt; }
  void SetItemFmt(const std::string& v) { FItemFmt = v; }
  // The sub-folder of the SQL logs, "SQL" by default.
  const std::string& SQLSub() const { return FSQLSub; }
  void SetSQLSub(const std::string& v) { FSQLSub = v; }

  // Takes over an open log file under its name; ReleaseFiles frees it.
  void AddFile(const std::string& FileName, std::unique_ptr<TObject> File);
  int FileCount() const;
  // Frees every open file object.
  void ReleaseFiles();

  std::function<void(TLogFiles& Sender, const std::exception& E)> OnException;

 private:
  std::string FLogDir;
  std::string FLogExt = "log";
  std::string FLogFmt = "\"LOG\"yyyymmddhh";
  std::string FItemFmt = "[ddd hh:nn:ss.zzzz]";
  std::string FSQLSub = "SQL";
  TStringList SL;  // owns its objects
  mutable TIB_CriticalSection CS;
};

// The process's one instance; null once the layer has stopped.
TLogFiles* MyLog();

}  // namespace lumbro
