// What a transaction notes when one of its statements starts or ends it.
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"

namespace lumbro {

void TIB_Transaction::SysNoteStartedByStatement(bool NowStarted) {
  for (int i = 0; i < GetConnectionCount(); ++i) {
    if (TIB_Connection* c = GetConnection(i)) c->FStartedTransactionCount += NowStarted ? 1 : -1;
  }
  if (NowStarted) {
    FStartedDateTime = CurrentTime();
    FLastStarted = FStartedDateTime;
  } else {
    FLastStopped = CurrentTime();
  }
}

}  // namespace lumbro
