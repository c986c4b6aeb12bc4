// The statement-handle cache's slots.
#include "db/connection/IB_StmtHandleCache.h"

namespace lumbro {

void TIB_StmtHandleCache::Retire(isc_stmt_handle Handle) {
  if (FCount >= Capacity()) FHandles.resize(FHandles.size() + 10, 0);
  FHandles[static_cast<std::size_t>(FCount++)] = Handle;
}

bool TIB_StmtHandleCache::Acquire(isc_stmt_handle& Handle) {
  if (FCount == 0) return false;
  --FCount;
  Handle = FHandles[static_cast<std::size_t>(FCount)];
  FHandles[static_cast<std::size_t>(FCount)] = 0;
  if (FCount + 10 < Capacity()) FHandles.resize(FHandles.size() - 10);
  return true;
}

void TIB_StmtHandleCache::FreeAbove(int Keep, const std::function<void(isc_stmt_handle&)>& Drop) {
  if (Keep < 0) Keep = 0;
  if (Keep > FCount) Keep = FCount;
  while (FCount > Keep) {
    --FCount;
    isc_stmt_handle h = FHandles[static_cast<std::size_t>(FCount)];
    FHandles[static_cast<std::size_t>(FCount)] = 0;
    if (Drop) Drop(h);
  }
  FHandles.resize(static_cast<std::size_t>(FCount));
  FHandles.shrink_to_fit();
}

}  // namespace lumbro
