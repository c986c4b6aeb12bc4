/*
 * Keeps log lines in memory and, when mirrored, passes each to Write2Log.
 */
#include "klLogList.h"

#include "utLog.h"

namespace lumbro {

void TMemoryLogList::Add(const std::string& line) {
  lines_.push_back(line);
  if (mirror_) Write2Log(line);
}

}  // namespace lumbro
