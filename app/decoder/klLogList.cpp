// The shared log of the main window's memo.
#include "app/decoder/klLogList.h"

#include "app/decoder/utLog.h"

namespace lumbro {

void AddToLog(TLogList* log, const std::string& line) {
  if (log == nullptr) return;
  log->Add(line);
  log->ProcessMessages();
}

void TMemoryLogList::Add(const std::string& line) {
  lines_.push_back(line);
  if (mirror_) Write2Log(line);
}

}  // namespace lumbro
