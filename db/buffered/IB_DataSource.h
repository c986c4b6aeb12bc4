// Data sources and data links. A data source (TIB_DataSource) follows one
// dataset's link events and hands them to its data links (TIB_DataLink),
// holding state and data changes back while its controls are disabled.
// The key link (TIB_KeyDataLink) and the master link (TIB_MasterDataLink)
// are the data links through which a dataset follows its key source and
// its master source; the dataset owns them.
//
// No window system is here: colours are plain values from the session,
// the session's busy cursor is a hook that does nothing, and the focused
// data source is the session's pointer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "db/client/IB_Constants.h"
#include "db/connection/IB_Component.h"
#include "db/connection/IB_Peers.h"
#include "db/statement/IB_Dataset.h"
#include "db/statement/IB_DatasetPeers.h"
#include "db/statement/IB_StatementLink.h"

namespace lumbro {

class TIB_DataLink;
class TIB_DataSource;

using TIB_DataSourceEvent = std::function<void(TIB_DataSource& Sender, TIB_Dataset* Dataset)>;
using TIB_DataSourceColumnEvent =
    std::function<void(TIB_DataSource& Sender, TIB_Dataset* Dataset, TIB_Column* Column)>;
using TIB_DataLinkEvent = std::function<void(TIB_DataLink& Sender, TIB_DataSource* DataSource)>;
using TIB_DataLinkColumnEvent =
    std::function<void(TIB_DataLink& Sender, TIB_DataSource* DataSource, TIB_Column* Column)>;

// The criteria actions of the link event setUpdateSearchCriteria.
enum TIB_SearchCriteriaAction {
  scaClear = 0,
  scaSave = 1,
  scaRecall = 2,
  scaSaveLast = 3,
  scaRecallLast = 4,
  scaWrite = 5,
  scaRead = 6,
};

class TIB_DataSource : public TIB_StatementLink, public TIB_DataSourcePeer, public TIB_DataSourceRef {
 public:
  explicit TIB_DataSource(TComponent* AOwner = nullptr);

  // Only a dataset is accepted ("Invalid class type"); a dataset whose
  // master chain leads back to this source raises "Circular reference not
  // allowed" and the old binding stays.
  void SetStatement(TIB_Statement* AValue) override;
  TIB_Dataset* Dataset() const;
  void SetDataset(TIB_Dataset* AValue) { SetStatement(AValue); }
  // Walking from ADataset through its master sources reaches this source.
  bool IsLinkedTo(const TIB_Dataset* ADataset) const;

  bool Edit();
  bool Insert();
  bool Modify();
  bool Modifying() const;
  void Reset() { ProcessEvent(setFieldsDataChange, nullptr); }
  bool GetReadOnly() const;
  bool GetCanModify() const;
  bool GetNeedToPost() const;
  bool GetEof() const;
  bool GetBof() const;
  TIB_DatasetState GetState() const;
  TIB_RowState GetRowState() const;

  bool AutoEdit() const { return FAutoEdit; }
  void SetAutoEdit(bool Value) { FAutoEdit = Value; }
  bool AutoInsert() const { return FAutoInsert; }
  void SetAutoInsert(bool Value) { FAutoInsert = Value; }
  bool GetAnnounceFocus() const { return FAnnounceFocus; }
  void SetAnnounceFocus(bool Value);
  bool AllowFocus() const { return FAllowFocus; }
  void SetAllowFocus(bool Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);

  void SysPrepareSQL() override;
  void ProcessEvent(TIB_StatementEventType AEvent, const void* Info) override;

  void AddDataLink(TIB_DataLink* ALink);
  void RemoveDataLink(TIB_DataLink* ALink);
  void MoveDataLinkToFront(TIB_DataLink* ALink);
  int GetDataLinkCount() const { return static_cast<int>(FDataLinkList.size()); }
  TIB_DataLink* DataLinks(int Index) const { return FDataLinkList.at(static_cast<size_t>(Index)); }
  std::vector<TIB_Dataset*> LinkedDetails() override;
  std::vector<TIB_Dataset*> LinkedLookups() override;

  void SetFocus();
  void SysStateChanged();
  void DatasetStateChanged() override { SysStateChanged(); }
  void DisableControls();
  void EnableControls();
  int ControlsDisabledLevel() const { return FControlsDisabledLevel; }
  // Only links that are not control links are served while this is raised.
  void DisableInterface() { ++FInterfaceDisabledLevel; }
  void EnableInterface();

  // ---- TIB_DataSourcePeer -------------------------------------------------------------------------
  TIB_DatasetPeer* FocusDataset() override { return Dataset(); }
  bool AnnounceFocus() override { return FAnnounceFocus; }
  void DoGainFocus() override;
  void DoLoseFocus() override;

  // ---- TIB_DataSourceRef --------------------------------------------------------------------------
  TIB_Dataset* RefDataset() const override { return Dataset(); }
  TIB_Component& RefComponent() override { return *this; }
  TIB_DatasetState RefState() const override { return GetState(); }
  bool RefCanModify() const override { return GetCanModify(); }
  TIB_DatasetLinkRef* NewMasterLink(TIB_Dataset& Child) override;
  TIB_DatasetLinkRef* NewKeyLink(TIB_Dataset& Child) override;

  void SetSession(TIB_Session* ASession) override;

  TIB_DataSourceEvent BeforeAssignment, AfterAssignment, OnGainFocus, OnLoseFocus, OnStateChanged;
  TIB_DataSourceColumnEvent OnDataChange, OnUpdateData;

 protected:
  ~TIB_DataSource() override;
  void Teardown() override;
  virtual void SysDataChange(TIB_Column* AField);
  virtual void SysUpdateData(TIB_Column* AField);
  virtual void DoStateChanged();

 private:
  bool Quiet() const { return (ComponentState() & (csLoading | csDestroying)) != 0; }
  void JoinRegistry() override;
  void ReplayDataChange();
  void ReplayHeldChanges();

  std::vector<TIB_DataLink*> FDataLinkList;
  bool FAutoEdit = true;
  bool FAutoInsert = true;
  bool FAnnounceFocus = false;
  bool FAllowFocus = false;
  bool FDSStateChange = false;
  bool FDSDataChange = false;
  int FControlsDisabledLevel = 0;
  int FInterfaceDisabledLevel = 0;
  bool FEnabled = true;
};

class TIB_DataLink : public TIB_Component, public TIB_DataLinkPeer {
 public:
  explicit TIB_DataLink(TComponent* AOwner = nullptr);

  void Loaded();
  TIB_DataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TIB_DataSource* AValue);
  TIB_Dataset* GetDataset() const { return FDataSource ? FDataSource->Dataset() : nullptr; }
  bool GetPrepared() const { return FDataSource && FDataSource->Prepared(); }
  bool GetActive() const { return FDataSource && FDataSource->Active(); }
  TIB_DatasetState GetState() const;
  bool GetNeedToPost() const { return FDataSource && FDataSource->GetNeedToPost(); }
  TIB_RowState GetRowState() const { return FDataSource ? FDataSource->GetRowState() : rsNone; }
  bool GetDisabled() const { return FDataSource && FDataSource->ControlsDisabledLevel() > 0; }
  virtual bool GetReadOnly() const;
  virtual bool GetPreventDeleting() const;
  virtual bool GetPreventEditing() const;
  virtual bool GetPreventInserting() const;
  virtual bool GetPreventSearching() const;
  // The name under which the link's criteria are written (empty: none).
  virtual std::string GetSearchEntryName() const { return std::string(); }
  // The column the link stands for (a control's column; none here).
  virtual TIB_Column* GetField() const { return nullptr; }

  // Colours by state, as the session gives them.
  virtual TColor GetColor() const;
  virtual TColor GetEditingColor() const;
  virtual TColor GetInsertingColor() const;
  virtual TColor GetDeletingColor() const;
  virtual TColor GetSearchingColor() const;
  virtual TColor GetInvalidColor() const;

  void Insert();
  void Append();
  virtual bool Modify();
  bool Editing() const { return FEditing; }
  void SetEditing(bool Value);
  void UpdateData() { SysUpdateData(nullptr); }
  void UpdateRecord() { SysUpdateData(nullptr); }
  void Reset() {
    if (FDataSource) FDataSource->Reset();
  }
  void SetFocus() {
    if (FDataSource) FDataSource->SetFocus();
  }

  // ---- Search criteria --------------------------------------------------------------------------------
  virtual std::string GetSearchBuffer() const { return FSearchBuffer; }
  void SetSearchBuffer(const std::string& Value);
  const std::string& AdvSearchDisplay() const { return FAdvSearchDisplay; }
  void SetAdvSearchDisplay(const std::string& Value);
  // A raw SQL condition added to the dataset's WHERE while it is set. It
  // comes from the program or from a stored criteria set, which is trusted
  // configuration; never put outside input here.
  const std::string& AdvSearchWhere() const { return FAdvSearchWhere; }
  void SetAdvSearchWhere(const std::string& Value);
  const std::string& AdvSearchData() const { return FAdvSearchData; }
  virtual void SetAdvSearchData(const std::string& Value);
  void ClearSearchCriteria(bool UpdateNow);
  void SearchUpdate();
  bool SearchUpdateRequired() const { return FSearchUpdateRequired; }
  void BeginInternalSearchUpdate() { ++FInternalSearchUpdate; }
  void EndInternalSearchUpdate() {
    if (FInternalSearchUpdate > 0) --FInternalSearchUpdate;
  }
  int InternalSearchUpdate() const { return FInternalSearchUpdate; }

  virtual void ProcessStatementEvent(TIB_StatementEventType AEvent, const void* Info);
  virtual void SysPrepareSQL();
  virtual void SysStateChanged();
  virtual void SysDataChange(TIB_Column* AField);
  virtual void SysUpdateData(TIB_Column* AField);
  virtual void SysBindingChanged();
  void UnlockSessionCursor() { FSessionCursorIsLocked = false; }

  bool IsCtrlLink() const { return FIsCtrlLink; }
  void SetIsCtrlLink(bool Value) { FIsCtrlLink = Value; }
  bool IsGridLink() const { return FIsGridLink; }
  void SetIsGridLink(bool Value) { FIsGridLink = Value; }
  bool BoundToBuffer() const { return FBoundToBuffer; }
  void SetBoundToBuffer(bool Value) { FBoundToBuffer = Value; }
  bool SearchAlways() const { return FSearchAlways; }
  void SetSearchAlways(bool Value) { FSearchAlways = Value; }
  bool IgnoreColorScheme() const { return FIgnoreColorScheme; }
  void SetIgnoreColorScheme(bool Value) { FIgnoreColorScheme = Value; }
  void SetReceiveFocus(bool Value) { FReceiveFocus = Value; }

  // ---- TIB_DataLinkPeer ---------------------------------------------------------------------------
  bool ReceiveFocus() override { return FReceiveFocus; }
  void DoReceiveFocus(TIB_Component* ADataSource) override;

  void SetSession(TIB_Session* ASession) override;

  TIB_DataLinkEvent AfterAssignment, AfterExecute, BeforeAssignment, BeforeExecute, OnPreparedChanged, OnPrepareSQL,
      OnReceiveFocus, OnEditingChanged, OnActiveChange, OnStateChanged, OnLayoutChanged, OnOrderingChanged,
      OnOrderingLinkChanged, OnSearchingLinkChanged;
  TIB_DataLinkColumnEvent OnDataChange, OnUpdateData;

 protected:
  ~TIB_DataLink() override;
  void Teardown() override;
  bool Quiet() const { return (ComponentState() & (csLoading | csDestroying)) != 0; }
  void Fire(const TIB_DataLinkEvent& E) {
    if (E && !Quiet()) E(*this, FDataSource);
  }
  virtual void SysPreparedChanged();
  virtual void SysLayoutChanged() { Fire(OnLayoutChanged); }
  virtual void SysAssignField() { SetSearchBuffer(std::string()); }
  virtual void DoBeforeAssignment() { Fire(BeforeAssignment); }
  virtual void DoAfterAssignment();
  virtual void DoPrepareSQL() { Fire(OnPrepareSQL); }
  virtual void CheckBrowseMode() {}
  virtual void ActiveChanged() {}
  virtual void DatasetChanged() { RecordChanged(nullptr); }
  virtual void EditingChanged() {}
  virtual void RecordChanged(TIB_Column* AField) { (void)AField; }
  virtual void FocusControl(const void* Info) { (void)Info; }
  // The link events that no other step handles, for a grid link.
  virtual void ProcessGridEvent(TIB_StatementEventType AEvent, const void* Info) {
    (void)AEvent;
    (void)Info;
  }
  // The criteria action of setUpdateSearchCriteria.
  virtual void SearchCriteriaAction(int Code);
  // The active colour: prepared, browsing or read-only.
  TColor ActiveColor() const;
  TIB_Session* ColorSession() const;

  int FChangingLevel = 0;
  bool FUpdating = false;

 private:
  void JoinRegistry() override;
  void SearchTextChanged();

  TIB_DataSource* FDataSource = nullptr;
  bool FReceiveFocus = false;
  bool FEditing = false;
  bool FBoundToBuffer = false;
  bool FIgnoreColorScheme = false;
  bool FSearchAlways = false;
  std::string FSearchBuffer, FSearchSaved, FSearchLast;
  std::string FAdvSearchDisplay, FAdvSearchDisplaySaved, FAdvSearchDisplayLast;
  std::string FAdvSearchWhere, FAdvSearchWhereSaved, FAdvSearchWhereLast;
  std::string FAdvSearchData, FAdvSearchDataSaved, FAdvSearchDataLast;
  bool FIsCtrlLink = false;
  bool FIsGridLink = false;
  int FInternalSearchUpdate = 0;
  bool FSearchUpdateRequired = false;
  bool FSessionCursorIsLocked = false;
};

// The link through which a dataset (its child) follows its key source: its
// data source is the key source, its dataset the key dataset.
class TIB_KeyDataLink : public TIB_DataLink, public TIB_DatasetLinkRef {
 public:
  explicit TIB_KeyDataLink(TIB_Dataset& Child);

  TIB_Dataset& ChildDataset() const { return FChildDataset; }
  // "KLNK." + the key dataset's owner's name and "." + its name.
  std::string GetSearchEntryName() const override;
  // The child's current key as a condition on the key dataset's columns.
  std::string GetWhereClause();
  void SetSearchFromKeyData() override;
  bool Modify() override;
  void SetAdvSearchData(const std::string& Value) override { TIB_DataLink::SetAdvSearchData(Value); }

  TIB_DataSourceRef* SourceRef() const override { return DataSource(); }
  void SetSourceRef(TIB_DataSourceRef* Source) override;

  void SysStateChanged() override;
  void SysDataChange(TIB_Column* AField) override;

 protected:
  ~TIB_KeyDataLink() override = default;
  void DoBeforeAssignment() override;
  void DoAfterAssignment() override;
  void DatasetChanged() override;
  void SysPreparedChanged() override;
  void CheckBrowseMode() override;

 private:
  TIB_Dataset& FChildDataset;
  bool FSearchSync = false;
};

// The link through which a detail (its child) follows its master source.
class TIB_MasterDataLink : public TIB_DataLink, public TIB_DatasetLinkRef {
 public:
  explicit TIB_MasterDataLink(TIB_Dataset& Child);

  TIB_Dataset& ChildDataset() const { return FChildDataset; }
  TIB_DataSourceRef* SourceRef() const override { return DataSource(); }
  void SetSourceRef(TIB_DataSourceRef* Source) override;

  void SysPrepareSQL() override;
  void SysStateChanged() override;
  void SysDataChange(TIB_Column* AField) override;

 protected:
  ~TIB_MasterDataLink() override = default;
  void DoAfterAssignment() override;
  void SysPreparedChanged() override;
  void CheckBrowseMode() override;

 private:
  TIB_Dataset& FChildDataset;
  int FCheckBrowseModeLevel = 0;
};

}  // namespace lumbro
