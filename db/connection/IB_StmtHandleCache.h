// A connection's cache of statement handles that statements give back and
// take again, last in, first out, so that a prepare does not need a server
// round trip to allocate. The cache only keeps handles; the connection
// allocates and frees them at the server. Its slots grow and shrink in
// steps of 10. Handles still held when the cache goes are the owner's to
// free before (FreeAbove(0, ...)); the cache itself never calls the server.
#pragma once

#include <functional>
#include <vector>

#include "db/client/IB_Header.h"

namespace lumbro {

class TIB_StmtHandleCache {
 public:
  int Count() const { return FCount; }
  int Capacity() const { return static_cast<int>(FHandles.size()); }
  isc_stmt_handle At(int index) const { return FHandles.at(static_cast<std::size_t>(index)); }

  // Stores a handle; the slots grow by 10 when they are full.
  void Retire(isc_stmt_handle Handle);
  // Takes the handle stored last into Handle; false (Handle untouched) when
  // the cache is empty. The slots shrink by 10 once the count plus 10 is
  // below them.
  bool Acquire(isc_stmt_handle& Handle);
  // Hands the handles above Keep (clamped to 0..Count) to Drop, the last
  // first, keeps Keep of them and shrinks the slots to the count.
  void FreeAbove(int Keep, const std::function<void(isc_stmt_handle&)>& Drop);

 private:
  std::vector<isc_stmt_handle> FHandles;
  int FCount = 0;
};

}  // namespace lumbro
