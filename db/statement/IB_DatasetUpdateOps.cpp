// A dataset's update operations: one row write with its error handlers, retries and the blob it can mend.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "db/client/IB_Error.h"
#include "db/client/IB_ErrorCodes.h"
#include "db/client/IB_ISCError.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Dataset.h"

namespace lumbro {

void TIB_Dataset::UpdateOperation(TIB_UpdateKind Kind, TIB_UpdateAction& Action,
                                  const TIB_DatasetErrorEvent& ErrorEvent, TIB_PostMethod PostMethod) {
  do {
    Action = uacApplied;
    SysUpdateOperation(Kind, Action, ErrorEvent, PostMethod);
  } while (Action == uacRetry);
}

std::string TIB_Dataset::WriteSavepointName() const {
  return "LUMBRO_ROW_WRITE_" + std::to_string(reinterpret_cast<uintptr_t>(this) & 0xFFFFFFFFu) + "_" +
         std::to_string(FWriteSavepointLevel);
}

TIB_Transaction* TIB_Dataset::BeginWriteSavepoint(TIB_UpdateKind Kind) {
  if (Kind != ukiModify && Kind != ukiInsert && Kind != ukiDelete) return nullptr;
  TIB_Transaction* tr = CheckTransaction(true, tmWriteDML, true);
  if (!tr || tr->ServerAutoCommit()) return nullptr;
  ++FWriteSavepointLevel;
  if (RunSavepointVerb(tr, "SAVEPOINT ", WriteSavepointName(), false)) return tr;
  --FWriteSavepointLevel;
  return nullptr;
}

void TIB_Dataset::EndWriteSavepoint(TIB_Transaction* Tran, bool Undo) {
  if (!Tran) return;
  const std::string name = WriteSavepointName();
  --FWriteSavepointLevel;
  // A savepoint that ended with its transaction (a handler committed) is gone.
  if (Undo && !KeepsFailedWrite() && RunSavepointVerb(Tran, "ROLLBACK TO SAVEPOINT ", name, false))
    FailedWriteUndone();
  RunSavepointVerb(Tran, "RELEASE SAVEPOINT ", name, false);
}

void TIB_Dataset::SysUpdateOperation(TIB_UpdateKind Kind, TIB_UpdateAction& Action,
                                     const TIB_DatasetErrorEvent& ErrorEvent, TIB_PostMethod PostMethod) {
  TIB_Transaction* undo = nullptr;
  try {
    undo = BeginWriteSavepoint(Kind);
    if (Kind == ukiLock && PessimisticLocking() && !CachedUpdates()) {
      // A lock writes the row back as it is: its blobs must be at hand.
      TIB_Row& fields = Fields();
      for (int i = 0; i < fields.ColumnCount(); ++i) {
        TIB_Column* c = fields.GetColumns(i);
        if (c && (c->IsBlob() || c->IsArray()) && !c->GetIsLoaded())
          throw std::logic_error(
              "Assertion failed: blob or array column not loaded for a lock (IB_DatasetUpdateOps.cpp)");
      }
    }
    if (OnUpdateRecord)
      DoUpdateRecord(Kind, Action);
    else
      (this->*PostMethod)();
  } catch (const EAbort&) {
    EndWriteSavepoint(undo, true);
    throw;
  } catch (const std::logic_error&) {
    EndWriteSavepoint(undo, true);
    throw;
  } catch (const std::exception& E) {
    EndWriteSavepoint(undo, true);
    FLastUpdateError = std::current_exception();
    TIB_UpdateAction answer = uacFail;
    if (SysProcessUpdateException(E, answer)) {
      Action = answer;
      return;
    }
    if (ErrorEvent && (ComponentState() & (csLoading | csDestroying)) == 0) ErrorEvent(*this, E, answer);
    UpdateError(E, Kind, answer);
    Action = answer;
    if (answer == uacFail) throw;
    if (answer == uacAbort) throw EAbort();
    return;
  }
  EndWriteSavepoint(undo, false);
}

bool TIB_Dataset::SysProcessUpdateException(const std::exception& E, TIB_UpdateAction& Action) {
  const auto* isc = dynamic_cast<const EIB_ISCError*>(&E);
  if (!isc || !IsGeneralServerError(isc->ErrCode())) return false;
  if (std::string(isc->what()).find("BLOB not found") == std::string::npos &&
      isc->ErrorMessage().Text().find("BLOB not found") == std::string::npos)
    return false;
  if (!HandleMissingBlob()) return false;
  Action = uacRetry;
  return true;
}

void TIB_Dataset::UpdateError(const std::exception& E, TIB_UpdateKind Kind, TIB_UpdateAction& Action) {
  if (OnUpdateError) OnUpdateError(*this, E, Kind, Action);
}

void TIB_Dataset::DoUpdateRecord(TIB_UpdateKind Kind, TIB_UpdateAction& Action) {
  if (OnUpdateRecord) OnUpdateRecord(*this, Kind, Action);
}

void TIB_Dataset::CheckPostActivation() {
  TIB_Transaction* tran = FPostToServerTran;
  const int64_t seq = FPostToServerSeq;
  FPostToServerTran = nullptr;
  FPostToServerSeq = 0;
  if (tran && tran->ActivateSequence() == seq) tran->Activate();
}

bool TIB_Dataset::HandleMissingBlob() { return Fields().RepostUnknownBlobs(); }

}  // namespace lumbro
