// A connection's cache of statement handles that statements give back and
// take again, last in, first out, so that a prepare does not need a server
// round trip to allocate. The cache holds the handles themselves and hands
// them out by move; the connection allocates them at the server and frees
// them through FreeAbove, where it reports a failure. Its slots grow and
// shrink in steps of 10. The cache never calls the server itself: a handle
// still held when the cache goes is freed quietly by its own member, the
// net under the owner's FreeAbove(0, ...) before it detaches.
#pragma once

#include <functional>
#include <vector>

#include "db/client/IB_Handles.h"

namespace lumbro {

class TIB_StmtHandleCache {
 public:
  int Count() const { return FCount; }
  int Capacity() const { return static_cast<int>(FHandles.size()); }
  // The handle value in a slot (0 for an empty one).
  isc_stmt_handle At(int index) const { return FHandles.at(static_cast<std::size_t>(index)).Get(); }

  // Keeps a handle; the slots grow by 10 when they are full.
  void Retire(TIB_StatementHandle&& Handle);
  // Moves the handle kept last into Handle; false (Handle untouched) when
  // the cache is empty. The slots shrink by 10 once the count plus 10 is
  // below them.
  bool Acquire(TIB_StatementHandle& Handle);
  // Hands the handles above Keep (clamped to 0..Count) to Drop, the last
  // first, keeps Keep of them and shrinks the slots to the count. What Drop
  // leaves in a handle is freed quietly when the slot goes.
  void FreeAbove(int Keep, const std::function<void(TIB_StatementHandle&)>& Drop);
  // Lets every handle go without freeing it: the attachment they belonged
  // to has gone, and its statements with it.
  void Abandon();

 private:
  std::vector<TIB_StatementHandle> FHandles;
  int FCount = 0;
};

}  // namespace lumbro
