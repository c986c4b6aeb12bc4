// The unbuffered, one-way dataset and its internal kinds.
#include "db/statement/IB_Cursor.h"

#include <typeinfo>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "rtl/rtlScopeGuard.h"

namespace lumbro {

void TIB_Cursor::Next() {
  // An open that fails raises its error; one that opens nothing (while
  // loading) returns.
  if (!Active() && !SysOpen()) return;
  if (FCursorEof) throw EIB_DatasetError(this, E_AtEndOfDataset);
  // A plain cursor read forward that nothing watches: the fetch alone, and
  // at the end the after-scroll step that reports the row state's change.
  // A class derived from it may have steps of its own: it goes the full way.
  if (typeid(*this) == typeid(TIB_Cursor) && QuietForwardFetch()) {
    if (!FetchNextRow(true)) SysAfterScroll();
    return;
  }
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
