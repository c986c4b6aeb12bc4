// A dataset's update operations: one row write with its error handlers, retries and the blob it can mend.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "db/client/IB_Error.h"
#include "db/client/IB_ErrorCodes.h"
#include "db/client/IB_ISCError.h"
#include "db/client/IB_Parse.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_SchemaCache.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Dataset.h"
#include "rtl/rtlScopeGuard.h"
#include "rtl/rtlText.h"

namespace lumbro {

// Each round starts at uacApplied, so a handler that leaves Action alone counts as applied; the
// loop repeats only on uacRetry, such as after a missing blob was posted again.
void TIB_Dataset::UpdateOperation(TIB_UpdateKind Kind, TIB_UpdateAction& Action,
                                  const TIB_DatasetErrorEvent& ErrorEvent, TIB_PostMethod PostMethod) {
  do {
    Action = uacApplied;
    SysUpdateOperation(Kind, Action, ErrorEvent, PostMethod);
  } while (Action == uacRetry);
}

std::string TIB_Dataset::WriteSavepointName() const {
  // The low 32 bits of the address and the nesting level make the name distinct per dataset and
  // per nested attempt.
  return "LUMBRO_ROW_WRITE_" + std::to_string(reinterpret_cast<uintptr_t>(this) & 0xFFFFFFFFu) + "_" +
         std::to_string(FWriteSavepointLevel);
}

void TIB_Dataset::BeginWriteSavepoint() {
  TWriteAttempt* attempt = FWriteAttempt;
  // Only inside a write attempt, and at most one savepoint per attempt.
  if (!attempt || attempt->Savepoint) return;
  TIB_Transaction* tr = CheckTransaction(true, tmWriteDML, true);
  // With server auto-commit each statement is already stored, so no savepoint is set.
  if (!tr || tr->ServerAutoCommit()) return;
  // The level is raised before the name is built, so the name matches the one EndWriteSavepoint
  // builds; it is lowered again when the verb fails.
  ++FWriteSavepointLevel;
  if (RunSavepointVerb(tr, "SAVEPOINT ", WriteSavepointName(), false))
    attempt->Savepoint = tr;
  else
    --FWriteSavepointLevel;
}

void TIB_Dataset::EndWriteSavepoint(TWriteAttempt& Attempt, bool Undo) {
  // Taking the transaction with exchange makes a second call for the same attempt do nothing.
  TIB_Transaction* tr = std::exchange(Attempt.Savepoint, nullptr);
  if (!tr) return;
  // The name is built before the level drops, so it is the one BeginWriteSavepoint used.
  const std::string name = WriteSavepointName();
  --FWriteSavepointLevel;
  // A savepoint that ended with its transaction (a handler committed) is gone.
  if (Undo && !KeepsFailedWrite() && RunSavepointVerb(tr, "ROLLBACK TO SAVEPOINT ", name, false))
    FailedWriteUndone();
  // The savepoint is released on both paths, after any rollback to it.
  RunSavepointVerb(tr, "RELEASE SAVEPOINT ", name, false);
}

void TIB_Dataset::BeforeRowStatement(TIB_UpdateKind Kind, const TIB_UpdateDSQL& D,
                                     const std::function<bool()>& LaterSteps) {
  // Only the attempt's own kind sets the savepoint, and only when the attempt has none yet.
  if (!FWriteAttempt || FWriteAttempt->Savepoint || FWriteAttempt->Kind != Kind) return;
  // A savepoint is needed only when something after the row statement can fail: later steps, a
  // reread of the row, or an announcement that may raise.
  if (LaterSteps() || RereadsAfterWrite(Kind, D) || AnnounceCanFail(Kind)) BeginWriteSavepoint();
}

void TIB_Dataset::NoteFailureAfterStoredWrite(const std::string& Step, const std::exception& E) {
  FFailureAfterStoredWrite = "The row was stored, but " + Step + " failed: " + std::string(E.what());
}

void TIB_Dataset::RaiseFailureAfterStoredWrite() {
  // Exchange empties the note, so each stored-write failure is raised once.
  if (!FFailureAfterStoredWrite.empty())
    throw EIB_DatasetError(this, std::exchange(FFailureAfterStoredWrite, std::string()));
}

namespace {
TIB_DMLCacheItemType ItemTypeOf(TIB_UpdateKind Kind) {
  return Kind == ukiInsert ? ditInsert : Kind == ukiDelete ? ditDelete : ditEdit;
}
unsigned AnnounceFlagOf(TIB_DMLCacheItemType ItemType) {
  return ItemType == ditInsert ? dcfAnnounceInsert : ItemType == ditDelete ? dcfAnnounceDelete : dcfAnnounceEdit;
}
}  // namespace

bool TIB_Dataset::AnnouncesWrite(TIB_DMLCacheItemType ItemType) const {
  // Nothing is announced while a post-retaining is in progress (FIsPostRetainingLevel above 0).
  return (FDMLCacheFlags & AnnounceFlagOf(ItemType)) != 0 && FIsPostRetainingLevel == 0;
}

bool TIB_Dataset::AnnounceCanFail(TIB_UpdateKind Kind) {
  const TIB_DMLCacheItemType type = ItemTypeOf(Kind);
  if (!AnnouncesWrite(type)) return false;
  // An assigned OnDMLCacheAnnounceItem may raise; otherwise only a receiver registered on the
  // transaction can.
  if (OnDMLCacheAnnounceItem) return true;
  const TIB_Transaction* tr = CheckTransaction(false, tmWriteDML, true);
  return tr && tr->HasDMLCacheReceiver(type, this);
}

void TIB_Dataset::AnnounceWrittenRow(TIB_DMLCacheItemType ItemType) {
  if (!AnnouncesWrite(ItemType)) return;
  try {
    DoDMLCacheAnnounceItem(ItemType);
  } catch (const EAbort&) {
    throw;
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception& E) {
    // The attempt's savepoint takes the write back with the failed post;
    // a write that stays (the server's auto-commit) is a post done.
    if (!FWriteAttempt || WriteCanBeUndone()) throw;
    NoteFailureAfterStoredWrite("telling the other datasets of it", E);
  }
}

bool TIB_Dataset::KeyFindsOneRow() {
  // The result is cached in FKeyLinksPrimary (below 0 until known): 1 when the key links identify
  // one row, 0 otherwise.
  if (FKeyLinksPrimary < 0) {
    // Each key link's column by its bare name, when it names the key
    // relation (or no relation).
    const std::string rel = Trim(SysKeyRelation());
    const std::string named = Trim(GetRelNameByRelAlias(rel));
    const std::string table = named.empty() ? rel : named;
    TStringList own;
    bool dbKey = false, foreign = false;
    for (int i = 0; i < FKeyLinks.Count(); ++i) {
      const std::string link = Trim(FKeyLinks.Names(i).empty() ? FKeyLinks.Strings(i) : FKeyLinks.Names(i));
      const size_t dot = link.rfind('.');
      const std::string col = dot == std::string::npos ? link : link.substr(dot + 1);
      const std::string owner = dot == std::string::npos ? std::string() : link.substr(0, dot);
      // A link qualified by a relation other than the key relation or its table makes the links
      // foreign, which rules out the one-row answer.
      if (!owner.empty() && !IdentsMatch(owner, rel) && !IdentsMatch(owner, table)) foreign = true;
      if (IdentsMatch(col, "RDB$DB_KEY") || IdentsMatch(col, "DB_KEY")) dbKey = true;
      own.Add(col);
    }
    bool primary = false;
    // Every key column of the table must be among the link columns, e.g. keys ID and links T.ID
    // give 1. A table with no keys found, or a connection that is not connected, gives 0.
    if (!foreign && !dbKey && !table.empty()) {
      TStringList keys;
      if (TIB_Connection* c = GetConnection(); c && c->Connected()) c->SchemaCache().GetTableKeys(table, keys, 0);
      primary = keys.Count() > 0;
      for (int i = 0; i < keys.Count() && primary; ++i) {
        const std::string key = keys.Strings(i);
        const size_t dot = key.rfind('.');
        const std::string col = dot == std::string::npos ? key : key.substr(dot + 1);
        bool found = false;
        for (int j = 0; j < own.Count() && !found; ++j) found = IdentsMatch(own.Strings(j), col);
        primary = found;
      }
    }
    // RDB$DB_KEY alone also identifies one row, as long as no link is foreign.
    FKeyLinksPrimary = (!foreign && (dbKey || primary)) ? 1 : 0;
  }
  if (FKeyLinksPrimary == 0) return false;
  // A null old value finds its rows by IS NULL.
  CheckKeyLinksMaps();
  // The cached answer still depends on the current old values, so it is checked on every call.
  for (const TIB_LinkMapEntry& e : KeyLinksMap())
    if (e.Own && e.Own->OldIsNull()) return false;
  return true;
}

void TIB_Dataset::SysUpdateOperation(TIB_UpdateKind Kind, TIB_UpdateAction& Action,
                                     const TIB_DatasetErrorEvent& ErrorEvent, TIB_PostMethod PostMethod) {
  // The attempt records the enclosing attempt, so nested writes restore it when they leave.
  TWriteAttempt attempt{Kind, nullptr, FWriteAttempt};
  const bool write = Kind == ukiModify || Kind == ukiInsert || Kind == ukiDelete;
  if (write) FWriteAttempt = &attempt;
  // The guard restores the outer attempt on every exit, including exceptions.
  TScopeGuard outer{[&] {
    if (write) FWriteAttempt = attempt.Outer;
  }};
  // A handler may run several statements: the first of them may stay when
  // a later one fails. Its statements are not committed one by one by an
  // auto-commit either: they are stored once the write succeeded.
  TIB_Transaction* held = nullptr;
  TScopeGuard dropHeld{[&] {
    if (held) held->ReleaseAutoCommit(false);
  }};
  // Ends the savepoint with a rollback and drops the held auto-commit without storing.
  const auto undo = [&] {
    EndWriteSavepoint(attempt, true);
    if (held) std::exchange(held, nullptr)->ReleaseAutoCommit(false);
  };
  try {
    const bool handler = OnUpdateRecord || (Kind == ukiModify && OnCustomEdit) ||
                         (Kind == ukiInsert && OnCustomInsert) || (Kind == ukiDelete && OnCustomDelete);
    if (write && handler) {
      BeginWriteSavepoint();
      // The handler's statements are held together under the savepoint's transaction and stored
      // once at the end.
      held = attempt.Savepoint;
      if (held) held->HoldAutoCommit();
    }
    // With pessimistic locking outside cached updates, a lock writes the row back as it is, so
    // every blob and array column must be loaded first.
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
    // OnUpdateRecord takes over every kind; otherwise the given post method runs.
    if (OnUpdateRecord)
      DoUpdateRecord(Kind, Action);
    else
      (this->*PostMethod)();
  } catch (const EAbort&) {
    undo();
    throw;
  } catch (const std::logic_error&) {
    undo();
    throw;
  } catch (const std::exception& E) {
    undo();
    // The error is kept for later inspection before the handlers run.
    FLastUpdateError = std::current_exception();
    TIB_UpdateAction answer = uacFail;
    // A missing blob that could be posted again asks for a retry without calling any error event.
    if (SysProcessUpdateException(E, answer)) {
      Action = answer;
      return;
    }
    // The error event is not fired while the component is loading or being destroyed.
    if (ErrorEvent && (ComponentState() & (csLoading | csDestroying)) == 0) ErrorEvent(*this, E, answer);
    UpdateError(E, Kind, answer);
    Action = answer;
    // uacFail rethrows the original error and uacAbort becomes a silent abort; any other answer is
    // returned to the loop in UpdateOperation.
    if (answer == uacFail) throw;
    if (answer == uacAbort) throw EAbort();
    return;
  }
  // Success path: the savepoint is released without rollback and the held statements are stored.
  EndWriteSavepoint(attempt, false);
  if (held) std::exchange(held, nullptr)->ReleaseAutoCommit(true);
}

bool TIB_Dataset::SysProcessUpdateException(const std::exception& E, TIB_UpdateAction& Action) {
  const auto* isc = dynamic_cast<const EIB_ISCError*>(&E);
  // Only a general server error counts, and only with "BLOB not found" in either its text or its
  // message.
  if (!isc || !IsGeneralServerError(isc->ErrCode())) return false;
  if (std::string(isc->what()).find("BLOB not found") == std::string::npos &&
      isc->ErrorMessage().Text().find("BLOB not found") == std::string::npos)
    return false;
  // The retry is asked for only when the fields could post their unknown blobs again.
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
  // The pending transaction and its sequence are read and cleared before Activate, so a second
  // call does nothing. Activation happens only while the transaction's sequence still matches.
  TIB_Transaction* tran = FPostToServerTran;
  const int64_t seq = FPostToServerSeq;
  FPostToServerTran = nullptr;
  FPostToServerSeq = 0;
  if (tran && tran->ActivateSequence() == seq) tran->Activate();
}

bool TIB_Dataset::HandleMissingBlob() { return Fields().RepostUnknownBlobs(); }

}  // namespace lumbro
