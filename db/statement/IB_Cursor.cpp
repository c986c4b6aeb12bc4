// The unbuffered, one-way dataset and its internal kinds.
#include "db/statement/IB_Cursor.h"

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "rtl/rtlScopeGuard.h"

namespace lumbro {

void TIB_Cursor::Next() {
  // An open that fails raises its error; one that opens nothing (while
  // loading) returns.
  if (!Active() && !SysOpen()) return;
  if (FCursorEof) throw EIB_DatasetError(this, E_AtEndOfDataset);
  BeginBusy(true);
  TryFinally(
      [&] {
        SysBeforeScroll();
        SysFetchNext();
        SysAfterScroll();
      },
      [&] { EndBusy(); });
}

}  // namespace lumbro
