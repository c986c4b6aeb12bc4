// The statement-handle cache's slots.
#include "db/connection/IB_StmtHandleCache.h"

#include <utility>

namespace lumbro {

// Storage grows by 10 slots once FCount reaches Capacity(). Handles sit in slots below FCount.
void TIB_StmtHandleCache::Retire(TIB_StatementHandle&& Handle) {
  if (FCount >= Capacity()) FHandles.resize(FHandles.size() + 10);
  FHandles[static_cast<std::size_t>(FCount++)] = std::move(Handle);
}

// The most recently retired handle comes back first. Storage shrinks by 10 once more than 10 slots
// stand free above FCount.
bool TIB_StmtHandleCache::Acquire(TIB_StatementHandle& Handle) {
  if (FCount == 0) return false;
  --FCount;
  Handle = std::move(FHandles[static_cast<std::size_t>(FCount)]);
  if (FCount + 10 < Capacity()) FHandles.resize(FHandles.size() - 10);
  return true;
}

void TIB_StmtHandleCache::FreeAbove(int Keep, const std::function<void(TIB_StatementHandle&)>& Drop) {
  // Keep is clamped to 0..FCount. Handles above it go to Drop, newest first; with no Drop they
  // only leave their slots.
  if (Keep < 0) Keep = 0;
  if (Keep > FCount) Keep = FCount;
  while (FCount > Keep) {
    --FCount;
    TIB_StatementHandle h = std::move(FHandles[static_cast<std::size_t>(FCount)]);
    if (Drop) Drop(h);
  }
  FHandles.resize(static_cast<std::size_t>(FCount));
  FHandles.shrink_to_fit();
}

void TIB_StmtHandleCache::Abandon() {
  // Only slots below FCount hold handles, so only those are released before the count and storage
  // are emptied.
  for (int i = 0; i < FCount; ++i) FHandles[static_cast<std::size_t>(i)].Release();
  FCount = 0;
  FHandles.clear();
  FHandles.shrink_to_fit();
}

}  // namespace lumbro
