// The holder of log-file settings and of the log files it has open.
#include "db/client/IB_LogFiles.h"

#include <mutex>

namespace lumbro {

TLogFiles::TLogFiles() { SL.SetOwnsObjects(true); }

TLogFiles::~TLogFiles() { ReleaseFiles(); }

void TLogFiles::AddFile(const std::string& FileName, std::unique_ptr<TObject> File) {
  std::lock_guard<TIB_CriticalSection> g(CS);
  SL.AddObject(FileName, File.get());
  File.release();
}

int TLogFiles::FileCount() const {
  std::lock_guard<TIB_CriticalSection> g(CS);
  return SL.Count();
}

void TLogFiles::ReleaseFiles() {
  std::lock_guard<TIB_CriticalSection> g(CS);
  SL.Clear();
}

}  // namespace lumbro
