// A small stand-in dataset for the transaction tests: a component (for its
// name, connection and transactions) and plain fields for its state; every
// call the transaction makes is written to a shared log as "<name>.<call>".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "db/connection/IB_ConComponent.h"
#include "db/connection/IB_Peers.h"

namespace lumbro::test {

// Implements TIB_DatasetPeer with public fields that a test sets directly. The getters return
// those fields. Each action the transaction calls is logged, and some also change state, so the
// next getter call sees the effect.
class TTestDataset : public TIB_DatasetPeer {
 public:
  // component: the dataset's component, owned elsewhere (named name).
  TTestDataset(TIB_TranComponent& component, const std::string& name, std::vector<std::string>& log)
      : component_(component), log_(log) {
    // The name goes onto the component, and every log entry is prefixed with it.
    component_.SetName(name);
  }
  virtual ~TTestDataset() = default;

  // The registration key, as a dataset passes it for itself; the tests
  // register the stand-in and keep its counts by hand.
  static TIB_PeerKey Key() { return PeerKey(); }

  TIB_TranComponent& DatasetComponent() override { return component_; }
  // master links a detail dataset to its master; it stays null for a top-level one.
  TIB_DatasetPeer* PeerMaster() const override { return master; }

  bool IsBuffered() const override { return buffered; }
  bool Unidirectional() const override { return unidirectional; }
  bool IsBindingCursor() const override { return bindingCursor; }
  bool IsInternalCursor() const override { return internalCursor; }
  bool IsLocateCursor() const override { return false; }
  bool HasOrderingColumn() const override { return orderingColumn; }
  bool HasKeyLinks() const override { return keyLinks; }
  bool ReadOnly() const override { return readOnly; }

  bool Active() const override { return active; }
  // BufferActive follows active, so Close also ends the buffer.
  bool BufferActive() const override { return active; }
  bool NeedToPost() const override { return needToPost; }
  bool IsInserting() const override { return inserting; }
  bool CachedUpdates() const override { return cachedUpdates; }
  bool IsFetching() const override { return false; }
  bool CursorIsOpen() const override { return cursorOpen; }
  bool CursorWasKilled() const override { return cursorKilled; }
  int BufferRowCount() const override { return rows; }
  TIB_CommitAction CommitAction() const override { return commitAction; }
  TIB_RefreshAction RefreshAction() const override { return refreshAction; }
  unsigned DatasetFlags() const override { return flags; }
  // Clears only the bits in mask and leaves the others as they were.
  void ClearDatasetFlags(unsigned mask) override { flags &= ~mask; }
  unsigned DMLCacheFlags() const override { return dmlFlags; }

  // Posting and cancelling end the edit; a dataset told to fail keeps it.
  void Post() override {
    Log("Post");
    // A failing post returns before clearing needToPost and inserting and before onPosted runs, so
    // the dataset still reports a pending edit.
    if (failPost) return;
    needToPost = false;
    inserting = false;
    if (onPosted) onPosted();
  }
  void Cancel() override {
    Log("Cancel");
    needToPost = false;
    inserting = false;
    if (onPosted) onPosted();
  }
  void Close() override {
    Log("Close");
    active = false;
    cursorOpen = false;
  }
  void KillCursor() override {
    Log("KillCursor");
    // cursorKilled is set only when a cursor was open, so killing a closed cursor changes nothing
    // but the log.
    if (cursorOpen) cursorKilled = true;
    cursorOpen = false;
  }
  void FetchAll() override { Log("FetchAll"); }
  int SysFetchAll(int, int) override {
    Log("SysFetchAll");
    // Fetching all closes the cursor; the call returns 0 whatever its arguments.
    cursorOpen = false;
    return 0;
  }
  void Refresh() override { Log("Refresh"); }
  void RefreshKeysKeepBookmark() override { Log("RefreshKeysKeepBookmark"); }
  void RefreshKeys() override { Log("RefreshKeys"); }
  bool ReleaseRowLock(TIB_Transaction* t) override {
    // Releases only a lock held in the same non-null transaction; otherwise it returns false and
    // logs nothing.
    if (rowLockedIn != t || t == nullptr) return false;
    Log("ReleaseRowLock");
    rowLockedIn = nullptr;
    return true;
  }
  void ApplyUpdates(TIB_ApplyPart part) override {
    // apAll logs ApplyUpdates, apChanges logs ApplyUpdates changes, and any other part logs
    // ApplyUpdates deletes; onApply then runs if set.
    Log(part == apAll ? "ApplyUpdates" : part == apChanges ? "ApplyUpdates changes" : "ApplyUpdates deletes");
    if (onApply) onApply();
  }
  void CancelUpdates() override { Log("CancelUpdates"); }
  void CommitUpdates() override { Log("CommitUpdates"); }
  // Both applied-update hooks do nothing and are not logged.
  void RollbackAppliedUpdates(TIB_Transaction&) override {}
  void CommitAppliedUpdates(TIB_Transaction&) override {}
  void DoDMLCacheReceiveItem(const TIB_DMLCacheItem& item) override {
    // Logs Receive followed by the item's key field names.
    Log("Receive " + item.KeyFieldNames);
  }

  TIB_DatasetPeer* master = nullptr;
  bool buffered = false, unidirectional = false, bindingCursor = false, internalCursor = false;
  bool orderingColumn = false, keyLinks = true, readOnly = false;
  bool active = false, needToPost = false, inserting = false, cachedUpdates = false;
  bool cursorOpen = false, cursorKilled = false, failPost = false;
  int rows = 0;
  TIB_CommitAction commitAction = caInvalidateCursor;
  TIB_RefreshAction refreshAction = raKeepDataPos;
  unsigned flags = 0, dmlFlags = 0;
  TIB_Transaction* rowLockedIn = nullptr;
  std::function<void()> onPosted, onApply;

 private:
  // Entries take the form component name, dot, call, for example ds1.Post for a dataset named ds1.
  void Log(const std::string& call) { log_.push_back(component_.Name() + "." + call); }

  // Held by reference, so the component and the log must outlive the dataset.
  TIB_TranComponent& component_;
  std::vector<std::string>& log_;
};

}  // namespace lumbro::test
