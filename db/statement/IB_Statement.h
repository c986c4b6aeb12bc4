// TIB_Statement: one dynamic SQL statement of a connection. It holds its
// SQL text, takes a statement handle from its connection, prepares the
// statement inside a transaction, describes its input and output
// descriptor areas into a parameter row and a field row, executes it in
// the transaction mode its statement type needs, and unprepares and frees
// it. TIB_DSQL is the plain executable statement.
//
// The life cycle is in IB_Statement.cpp, the SQL text, macros and
// classification in IB_StatementSQL.cpp, the column layout in
// IB_StatementLayout.cpp and immediate execution with the database
// statements in IB_StatementImmed.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/client/IB_Handles.h"
#include "db/client/IB_StatementCore.h"
#include "db/client/IB_Header.h"
#include "db/client/IB_ParseEx.h"
#include "db/client/IB_Session.h"
#include "db/client/IB_StringList.h"
#include "db/client/IB_Utils.h"
#include "db/connection/IB_ConComponent.h"
#include "db/connection/IB_Peers.h"
#include "db/statement/IB_BlobStream.h"
#include "db/statement/IB_Row.h"
#include "db/statement/IB_RowHost.h"
#include "db/statement/IB_SQLStrings.h"

namespace lumbro {

class TIB_StatementLink;

// The server's isc_info_sql_stmt_type values.
enum TIB_StatementType {
  stUnknown = 0,
  stSelect = 1,
  stInsert = 2,
  stUpdate = 3,
  stDelete = 4,
  stDDL = 5,
  stGetSegment = 6,
  stPutSegment = 7,
  stExecProcedure = 8,
  stStartTrans = 9,
  stCommit = 10,
  stRollback = 11,
  stSelectForUpdate = 12,
  stSetGenerator = 13,
  stSavePoint = 14
};

enum TIB_StatementEventType {
  setBeforeAssignment,
  setAfterAssignment,
  setBeforePrepare,
  setAfterPrepare,
  setBeforeUnprepare,
  setAfterUnprepare,
  setBeforeExecute,
  setAfterExecute,
  setBeforeExecDML,
  setAfterExecDML,
  setBeforeExecDDL,
  setAfterExecDDL,
  setPreparedChanged,
  setActiveChange,
  setCheckBrowseMode,
  setLayoutChanged,
  setRowHeightChanged,
  setParamsStateChanged,
  setParamsDataChange,
  setParamsUpdateData,
  setParamsRefsChanged,
  setFieldsStateChanged,
  setFieldsDataChange,
  setFieldsUpdateData,
  setFieldsRefsChanged,
  setInvalidateRows,
  setShowNearest,
  setFocusControl,
  setOrderingChanged,
  setOrderingLinkChanged,
  setSearchingLinkChanged,
  setUpdateSearchCriteria,
  setHintsChanged,
  setSelectedChanged,
  setBufferStatusChanged,
  setUserDefined
};

// The statement type from an isc_dsql_sql_info reply to item
// isc_info_sql_stmt_type; raises EIB_StatementError (Sender) for a reply
// of another item or an unexpected length.
int DecodeStatementTypeInfo(const char* Buffer, int Size, TObject* Sender);
// RowsAffected of a statement type from the server's counts.
int32_t RowsAffectedByType(TIB_StatementType Type, const TIB_RowsAffected& Counts);
// The SQL text with the value after each PASSWORD word replaced by
// '*****', for error texts and monitor lines.
std::string MaskPasswords(const std::string& SQL);

// The column attribute decoding.
TAlignment DecodeAlignment(char First, bool IsBoolean, bool IsNumeric);
TIB_CharCase DecodeCharCase(char First);
// -1 for an empty (or blank) text; raises for a text that is not a number.
int DecodeDisplayWidth(const std::string& Text);
// Falls back to Default for an entry that names no kind.
TIB_ColumnTrimming DecodeTrimming(const std::string& Entry, TIB_ColumnTrimming Default);

class TIB_Statement : public TIB_TranComponent, public TIB_StatementPeer, public TIB_RowHost {
 public:
  using TIB_StatementEvent = std::function<void(TIB_Statement& Sender)>;
  using TIB_MacroSubstituteEvent =
      std::function<void(TIB_Statement& Sender, const std::string& ATextBlock, std::string& ATextResult)>;
  using TIB_CalculateFieldEvent = std::function<void(TIB_Statement& Sender, TIB_Row& ARow, TIB_Column* AField)>;
  // A blob transfer of one of the statement's columns: the column's
  // variable, the stage, the segment size (the init stages may change it:
  // on reading a value from 1 to the server's largest segment, below 1 the
  // column's declared one; on writing from 1 to 65535) and a byte count
  // (the blob's size on init, the bytes moved so far after).
  using TIB_BlobCallbackEvent = std::function<void(TIB_Statement& Sender, const XSQLVAR& Var,
                                                   TIB_BlobCallbackStatus Status, int32_t& SegmentSize, int32_t Bytes)>;

  explicit TIB_Statement(TComponent* AOwner = nullptr);

  // ---- SQL -------------------------------------------------------------------------------
  // The refined copy while refining, the server copy while preparing, else
  // the user's text.
  TIB_SQLStrings& GetSQL();
  TIB_SQLStrings& SQL() { return GetSQL(); }
  void SetSQL(const TStringList* Value);
  void SetSQLText(const std::string& Text);
  TIB_SQLStrings& UserSQL() { return FSQL; }
  TIB_SQLStrings& PreparedSQLList() { return *FPreparedSQL; }
  // The client text of the prepared list.
  std::string ClientSQL();
  bool SQLIsRefined() const { return FRefinedSQL != nullptr; }
  bool SQLIsValid() const { return FSQLIsValid; }
  char ParamChar() const { return FParamChar; }
  void SetParamChar(char c) { FParamChar = c; }
  bool ParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool v) { FParamCheck = v; }
  std::string MacroBegin() const;
  std::string MacroEnd() const;
  void SetMacroBegin(const std::string& v) { FMacroBegin = v; }
  void SetMacroEnd(const std::string& v) { FMacroEnd = v; }
  bool AlwaysCallMacroSubstitute() const { return FAlwaysCallMacroSubstitute; }
  void SetAlwaysCallMacroSubstitute(bool v) { FAlwaysCallMacroSubstitute = v; }
  // Macros of the text replaced through OnMacroSubstitute (the text
  // unchanged when nothing asks for them).
  std::string DoMacroSubstitute(const std::string& ASQL, bool IgnoreQuotedText);

  bool IsSelectSQL();
  bool SQLIsAggregate();
  bool SQLIsSelectProc();
  bool SQLIsExecuteBlock();
  bool SQLIsCommonTblExp();

  // The SQL history.
  bool KeepSQLHistory() const { return FKeepSQLHistory; }
  void SetKeepSQLHistory(bool v) { FKeepSQLHistory = v; }
  const std::vector<std::string>& SQLHistory() const { return FSQLHistory; }
  int SQLHistoryRef() const { return FSQLHistoryRef; }
  void SetSQLHistoryRef(int v) { FSQLHistoryRef = v; }
  bool AddSQLHistory(const TStringList& ASQL, int Position);

  // Relation aliases.
  std::string GetRelNameByRelAlias(const std::string& AAlias);
  std::string GetRelAliasByRelName(const std::string& AName);
  const TIB_StringList& RelAliasList() { return FRelAliasList; }
  // The columns of a table for "*" in a select list, from the schema
  // cache; false when the table is not one of the cache's tables.
  virtual bool GetTableFields(const std::string& ARelName, std::vector<std::string>& AColumns);

  // ---- Life cycle --------------------------------------------------------------------------
  void Prepare() override;
  void Unprepare() override;
  bool TryPrepare();
  bool Prepared() const { return FPrepared; }
  // The SQL is being assembled and prepared.
  bool PreparingSQL() const { return FPreparingSQL; }
  // An unprepare is running.
  bool Unpreparing() const { return FUnpreparing; }
  void SetPrepared(bool Value);
  virtual void Execute();
  bool Active() const { return FActive; }
  void SetActive(bool Value);
  void InvalidateSQL();
  virtual void FreeServerResources();
  // Cancels the attachment's running operation (a second thread calls
  // it while Execute runs); a client error is raised. A dataset cancels
  // the statements it runs beside its own as well.
  virtual void CancelQuery();
  // Calculates the current row's calculated columns (a buffered dataset
  // keeps them with its row).
  virtual void CalculateFields();

  // The type of the prepared statement; a buffered dataset answers its
  // fields cursor's.
  virtual TIB_StatementType StatementType();
  // The server's plan of the prepared statement ("" while unprepared), read
  // once per prepare.
  std::string StatementPlan();
  int32_t RowsAffected();
  // The rows the last execution touched, counted as for a statement of Type.
  int32_t RowsAffectedAs(TIB_StatementType Type) {
    RowsAffected();
    return RowsAffectedByType(Type, FRowsAffected);
  }
  bool WasSingleton() const { return FWasSingleton; }
  int SQLDialect() const override;
  isc_stmt_handle* PstHandle() { return FCore.Handle().Address(); }
  bool HasHandle() const;

  // ---- Rows -------------------------------------------------------------------------------------
  TIB_Row& Params() { return *FParams; }
  virtual TIB_Row& Fields() { return *FCursorFields; }
  TIB_Row& CursorFields() { return *FCursorFields; }
  TIB_Row& CursorKeyFields() { return *FCursorKeyFields; }
  int ParamCount() const { return FParamCount; }
  int FieldCount() { return Fields().ColumnCount(); }
  // Prepares first; raises when there is no such parameter.
  TIB_Column* ParamByName(const std::string& Name);
  TIB_Column* FieldByName(const std::string& Name);
  TIB_Column* FindParam(const std::string& Name);
  TIB_Column* FindField(const std::string& Name);
  TIB_Column* FindKeyField(const std::string& Name);
  // The value of the output column Name (raises when there is none).
  Variant FieldValues(const std::string& Name) { return FieldByName(Name)->AsVariant(); }
  std::unique_ptr<TIB_BlobStream> CreateBlobStream(TIB_Column& AColumn, TIB_BlobStreamMode AMode) {
    return std::make_unique<TIB_BlobStream>(AColumn, AMode);
  }
  int UnExPrmCnt() const { return FUnExPrmCnt; }
  XSQLDA* InDa() const { return FCore.InDa(); }
  XSQLDA* OutDa() const { return FCore.OutDa(); }
  int InCnt() const { return FCore.InCapacity(); }
  int OutCnt() const { return FCore.OutCapacity(); }

  // ---- Settings -------------------------------------------------------------------------------
  bool StoredProcHasDML() const { return FStoredProcHasDML; }
  void SetStoredProcHasDML(bool v) { FStoredProcHasDML = v; }
  bool TreatSingletonEmptySetAsEof() const { return FTreatSingletonEmptySetAsEof; }
  void SetTreatSingletonEmptySetAsEof(bool v) { FTreatSingletonEmptySetAsEof = v; }
  bool SetParamAttribs() const { return FSetParamAttribs; }
  void SetSetParamAttribs(bool v) { FSetParamAttribs = v; }
  bool RetrieveDomainNames() const { return FRetrieveDomainNames; }
  void SetRetrieveDomainNames(bool v) { FRetrieveDomainNames = v; }
  bool CalculateAllFields() const override { return FCalculateAllFields; }
  void SetCalculateAllFields(bool v) { FCalculateAllFields = v; }
  void SetCombineDuplicateParams(bool v) { FCombineDuplicateParams = v; }
  int SelectParamsCount() const { return FSelectParamsCount; }
  void SetSelectParamsCount(int v) { FSelectParamsCount = v; }
  bool DefineCursorKeyFields() const { return FDefineCursorKeyFields; }
  void SetDefineCursorKeyFields(bool v) { FDefineCursorKeyFields = v; }
  TIB_StringList& ParamValueLinks() { return FParamValueLinks; }
  const TIB_StringList& OldParamValueLinks() const { return FOldParamValueLinks; }
  // The stored "ParamValues" property: one "NAME=hex bytes" line per
  // parameter that is not a blob or array ("NAME=" for NULL), or, without
  // parameters, the lines read last; they are given to the parameters at
  // the next prepare. Stored only while there is something to store.
  bool ParamValuesStored() const;
  void GetParamValues(TStringList& Lines);
  void SetParamValues(const TStringList& Lines);

  // ---- Column layout (IB_StatementLayout.cpp) -------------------------------------------------
  enum TFieldsList {
    flAlignment,
    flCharCase,
    flDisplayFormat,
    flDisplayLabel,
    flGridLabel,
    flGridTitleHint,
    flDisplayWidth,
    flEditMask,
    flIndex,
    flReadOnly,
    flTrimming,
    flVisible,
    flCount
  };
  TIB_StringProperty& FieldsList(TFieldsList which) { return *FFields[which]; }
  TIB_StringProperty& FieldsIndex() { return *FFields[flIndex]; }
  TIB_StringProperty& FieldsDisplayLabel() { return *FFields[flDisplayLabel]; }
  TIB_StringProperty& Hints() { return FHints; }
  TIB_StringProperty& CalculatedFieldsList() { return FCalculatedFields; }
  TIB_StringProperty& ColumnAttributes() { return FColumnAttributes; }
  void BeginLayout();
  void EndLayout();
  void UpdateLayout() { SysUpdateLayout(false); }
  void SysUpdateLayout(bool FirstTime);
  const std::string& KeyRelation() const { return FKeyRelation; }
  void SetKeyRelation(const std::string& Value);
  std::string SysKeyRelation();
  virtual void GetColumnIsReadOnly(TIB_Column& AColumn, bool& AReadOnly);
  // The rule above for the columns of the field rows (parameters are
  // always writable).
  bool GetColumnIsReadOnly(const TIB_Column& AColumn) override;
  // Controls bound to a column: nothing keeps them from writing here (a
  // dataset decides by its state).
  virtual void GetControlIsReadOnly(TIB_Column& AColumn, bool& AReadOnly) {
    (void)AColumn;
    (void)AReadOnly;
  }
  bool GetControlIsReadOnly(const TIB_Column& AColumn) override {
    bool readOnly = false;
    GetControlIsReadOnly(const_cast<TIB_Column&>(AColumn), readOnly);
    return readOnly;
  }
  TIB_ColumnTrimming DefaultTrimming(const TIB_Column& aCol) override;
  std::string GetColAttributeParams(const TIB_Column& ACol, const std::string& AParam);
  bool GetColIsAttributeSet(const TIB_Column& ACol, const std::string& AParam);
  // The same by a column's names alone, for a column that is not (yet)
  // described: its name as the SQL writes it (COL or REL.COL).
  std::string GetNameAttributeParams(const std::string& AName, const std::string& AParam);
  bool GetNameIsAttributeSet(const std::string& AName, const std::string& AParam);
  int LayoutChangedCount() const { return FLayoutChangedCount; }

  // ---- Links -------------------------------------------------------------------------------------
  int StatementLinkCount() const { return static_cast<int>(FStatementLinkList.size()); }
  TIB_StatementLink* StatementLinkAt(int Index) const { return FStatementLinkList.at(static_cast<size_t>(Index)); }
  // Moves a link to the front of the list, so it is served first.
  void MoveLinkToFront(TIB_StatementLink* L);
  virtual void ProcessLinkEvent(TIB_StatementEventType AEvent, const void* Info);

  // ---- Immediate execution (IB_StatementImmed.cpp) ---------------------------------------------
  void SysExecImmed2(const std::string& Statement, XSQLDA* AParam, XSQLDA* AField, TIB_TransactionMode TranMode);
  void API_ExecImmed2(const std::string& aStatement, XSQLDA* aParam, XSQLDA* aField, TIB_TransactionMode aTranMode);
  // Inspects a failed immediate execution: a database statement acts on
  // the connection and clears ErrCode; a refused metadata change offers
  // the text in another encoding (Retry, Stmt).
  void API_CheckStatement(const std::string& AStatement, ISC_STATUS& ErrCode, bool& Retry, int& RetryCnt,
                          std::string& Stmt);

  // ---- Events ------------------------------------------------------------------------------------
  TIB_StatementEvent BeforePrepare, AfterPrepare, OnPreparedChanged, BeforeUnprepare, AfterUnprepare;
  TIB_StatementEvent BeforeExecute, AfterExecute, BeforeExecDML, AfterExecDML, BeforeExecDDL, AfterExecDDL;
  TIB_StatementEvent OnActiveChange, OnLayoutChanged, OnPrepareSQL, OnInvalidateSQL;
  TIB_MacroSubstituteEvent OnMacroSubstitute;
  TIB_CalculateFieldEvent OnCalculateField;
  TIB_BlobCallbackEvent OnBlobCallback;

  // ---- TIB_RowHost ---------------------------------------------------------------------------------
  bool NeedsPrepare() const override;
  void SysDescribeVARList(TIB_Row& Row) override;
  TIB_Column* DoCreateColumn(TIB_Row& Row, int FieldNo, XSQLVAR& Var) override;
  std::string FullName() const override;
  void OutputToMonitor(const std::string& Text) override;
  int ConnectionSQLDialect() const override;
  std::string mkVarIdent(const std::string& Ident) const override;
  int ConnectionCharID() const override;
  std::string ConnectionCharSet() const override;
  bool CombineDuplicateParams() const override { return FCombineDuplicateParams; }
  std::vector<std::string> ParsedParamNames() const override;
  int UnexpandedParamCount() const override { return 0; }
  void ExtractParamName(const std::string& Name, std::string& RelName, std::string& ColName,
                        std::string& OldRefStatus) override;
  const XSQLDA* FieldsXSQLDA() const override { return FCore.OutDa(); }
  std::string ExecProcedureName() const override;
  std::vector<std::string> CalculatedFields() const override;
  void DoCalculateField(TIB_Row& Row, TIB_Column* Column) override;
  void LoadCurBuffer(TIB_Row&) override {}
  uint32_t CurBufferTimeout() const override { return 0; }
  TIB_Row* BindingCursorFields() override { return nullptr; }
  bool GetIsAttributeSet(const TIB_Column& Column, const std::string& Word) override;
  std::string GetAttributeParamsEx(const TIB_Column& Column, const std::string& Word, bool& IsSet) override;
  void GetBlobNodeData(TIB_Row& Row, XSQLVAR& Var, const ISC_ARRAY_DESC* ArrayDesc, TIB_BlobNode& Node) override;
  void PutBlobNodeData(TIB_Row& Row, XSQLVAR& Var, const ISC_ARRAY_DESC* ArrayDesc, TIB_BlobNode& Node) override;
  // From the schema cache's blob list (-1 not known).
  int32_t GetBlobSegLen(const std::string& RelName, const std::string& ColName) override;
  TIB_SchemaCache* GetSchemaCache() override;
  // Empty unless connected, RetrieveDomainNames is set and the SQL is a
  // select; then the schema cache's domain.
  std::string GetDomainName(const std::string& RelName, const std::string& SQLName) override;
  bool GetColumnCodingEntry(const std::string& Key, std::string& Value) override;
  bool DoColumnCoding(std::string& Bytes, TIB_CodingDirection Direction, const std::string& EncodingKey) override;
  bool GetBlobInfo(XSQLVAR& Var, int32_t& MaxSegment, int32_t& TotalSize, int32_t& Segments,
                   int32_t& BlobType) override;
  void LookupArrayBounds(const std::string& RelName, const std::string& ColName, ISC_ARRAY_DESC& Desc) override;
  void DoValidateField(TIB_Row&, TIB_Column&) override {}

  // ---- Component ---------------------------------------------------------------------------------
  void SetConnection(TIB_Connection* C) override;
  void SetTransaction(TIB_Transaction* T) override;
  void SetTransactionForUpdates(TIB_Transaction* T) override;
  void DoHandleError(TObject* Sender, int32_t ErrCode, const TIB_StatusVector& Status, TStringList& ErrorMessage,
                     TStringList& ErrorCodes, int32_t SQLCODE, TStringList& SQLMessage, TStringList& SQL,
                     bool& RaiseException) override;
  // Prepares a statement whose Prepared was set while it was loading.
  void Loaded();

 protected:
  friend class TIB_SQLStrings;
  friend class TIB_StatementLink;

  ~TIB_Statement() override;
  void Teardown() override;
  // Forgets a listed connection or transaction that goes first.
  void Notification(TComponent* c, TOperation op) override;
  void ProcessConnectionEvent(TIB_ConnectionLink& Sender, TIB_ConnectionEventType AEvent) override;

  // ---- Steps ------------------------------------------------------------------------------------
  virtual bool SysPrepare();
  virtual void SysExecPrepare();
  virtual bool SysAllocate();
  virtual bool SysNeedReprepare() { return !FSQLIsValid; }
  virtual void SysDeallocate(bool AllowCache);
  // After the connection renewed its handles: a prepared statement with a
  // handle prepares its prepared SQL again (raising on error), an
  // unprepared one gives its handle back.
  virtual void SysReallocate();
  virtual void SysUnprepare(bool AllowCache);
  virtual void SysClose();
  virtual void SysExecute();
  virtual void SysBeforePrepare();
  virtual void SysAfterPrepare();
  virtual void SysPrepareFailed(int Sequence);
  virtual void SysAttemptPrepareRecovery(const std::string& Text, int& InVar, int& OutVar, ISC_STATUS& ErrCode,
                                         TIB_StatusVector& Status);
  virtual void SysUpdateDescriptors();
  virtual void SysStoreParamValueLinks();
  virtual void SysRestoreParamValueLinks();
  virtual void SysExecStatement(ISC_STATUS& ErrCode, TIB_StatusVector& Status);
  virtual void SysExecSelect(ISC_STATUS& ErrCode, TIB_StatusVector& Status);
  virtual void SysBeforeExecute();
  virtual void SysAfterExecute();
  virtual void SysExecuteFailed();
  virtual void SysAfterExecuteWithEof();
  virtual void SysAfterExecuteForOutput();
  virtual void SysPreparedChanged();
  virtual void SysActiveChange();
  virtual void SysLayoutChanged();
  // NOT NULL columns made nullable in the buffers: all of them (nullptr),
  // or the one of the same identity as ACol in each row.
  virtual void SysCoerceNotRequired(TIB_Column* ACol = nullptr);
  virtual void SysUpdateTrimming(TIB_Column& AField);
  // The field rows the column-property lists reach: the statement's own;
  // a dataset that hands its users rows of its own adds those.
  virtual std::vector<TIB_Row*> LayoutFieldRows() { return {FCursorFields.get()}; }
  // Lays out field rows as a prepare does (FirstTime: nothing when no list
  // has entries), without the layout-changed events.
  void UpdateFieldRowsLayout(const std::vector<TIB_Row*>& Rows, bool FirstTime);
  // "  Param Name:"/"  Field Name:" lines of the text columns for the monitor.
  void MonitorTextColumns(TIB_Row& Row, const char* Label);
  virtual bool SysSQLChange(TStringList& Sender) { (void)Sender; return true; }
  // Before a user's change of one of the SQL lists: raising refuses it.
  virtual void SysSQLChanging(TStringList& Sender) { (void)Sender; }
  // Prepares the statement unless it is prepared and open.
  void PrepareUnlessOpen();
  // Before a change of a setting that unprepares the statement and may give
  // its rows another layout or other keys: raising refuses it.
  virtual void SysRowsLayoutChanging() {}
  // The raw SQL pipeline.
  void SysGetRawSQL();
  virtual bool SysNeedToRefineSQL() { return false; }
  virtual void SysInitRawSQL() {}
  virtual void SysPrepareSQL();
  virtual void SysFinishRawSQL() {}
  virtual void SysRefineSQL() {}
  virtual std::string SysSubstituteMacros(const std::string& ATextBlock);

  void API_Prepare(TIB_SQLStrings& aText, int& aInVar, int& aOutVar, ISC_STATUS& aErrCode, TIB_StatusVector& aStatus);
  void API_PrepareText(const std::string& aText, int& aInVar, int& aOutVar, ISC_STATUS& aErrCode,
                       TIB_StatusVector& aStatus);
  void API_Execute(TIB_Transaction* tr, ISC_STATUS& ErrCode, TIB_StatusVector& Status);
  void API_Execute2(TIB_Transaction* tr, ISC_STATUS& ErrCode, TIB_StatusVector& Status);
  // Executes a singleton and takes its one row into the cursor fields
  // (execute2 in the read transaction). A reading statement whose compiled
  // form the server lost is prepared again on its handle and run once more.
  void API_QuickFetch(ISC_STATUS& ErrCode, TIB_StatusVector& Status);
  void API_CloseCursor();
  void FreeDescriptorAreas() { FCore.FreeAreas(); }
  // Cancels the running operation of each statement's attachment once,
  // skipping statements without a handle.
  static void CancelQueryOf(const std::vector<TIB_Statement*>& Statements);
  // The statement's handle, descriptor areas and client steps.
  TIB_StatementCore& Core() { return FCore; }
  void OnSQLChange(TStringList& Sender);
  void OnSQLChanging(TStringList& Sender);
  void RetrieveRelAliasList();
  void ParamValueLines(TStringList& Lines);
  // Aliases the server reported for the field columns: the list's spelling
  // wins; an alias the list lacks is added with its relation.
  void RetrieveRelAliasListFB2();
  // A relation name as the schema cache lists it (upper case and quoted
  // for the dialect unless already quoted).
  std::string SchemaIdent(const std::string& Name);
  // Whether the server copy still holds the parse of the user's text from
  // an earlier prepare (kept across Unprepare), made under the same
  // parameter settings.
  bool ServerSQLStillParsed();
  // Whether the columns the server described differ from the laid out ones.
  bool CursorLayoutDiffers() const;
  void LayoutChange(TStringList& Sender);
  void SysLayoutChange(TStringList& Sender);
  void ApplyLayoutToRow(TIB_Row& Row, int Only);
  void UpdateIndex(TIB_Row& Row);
  bool AllLayoutListsEmpty() const;
  void DoEvent(const TIB_StatementEvent& E);
  bool EventsAllowed() const;
  void DoBlobCallback(const XSQLVAR& Var, TIB_BlobCallbackStatus Status, int32_t& SegmentSize, int32_t Bytes);
  // What the session's blob transfer calls: nothing without a handler.
  lumbro::TIB_BlobCallbackEvent BlobTransferCallback();
  TIB_SessionBase& Session();
  void JoinLinks(TIB_StatementLink* L);
  void LeaveLinks(TIB_StatementLink* L);

 private:
  // The column attribute lookup: the statement's list, then the
  // connection's.
  bool HasColumnAttributes() const;
  // The parameters of the first list that gives the word some; IsSet:
  // either list sets it.
  std::string AttributeParams(const TIB_ColumnAttrNames& Names, const std::string& AParam, bool& IsSet);
  bool IsAttributeSet(const TIB_ColumnAttrNames& Names, const std::string& AParam);
  // The steps of SysExecPrepare, and the undoing of a prepare that raised
  // (Announced: the links know the statement prepared).
  void SysPrepareSteps(bool reprepare, bool& announced, TIB_StatusVector& status);
  void DropRaisedPrepare(bool Announced);

  TIB_StatementCore FCore;
  std::vector<TIB_StatementLink*> FStatementLinkList;
  TIB_SQLStrings FSQL;
  TIB_SQLStrings FServerSQL;
  std::unique_ptr<TIB_SQLStrings> FRefinedSQL;
  TIB_SQLStrings* FPreparedSQL;
  // The server copy is kept at Unprepare (FKeepServerSQL) with the
  // settings its parse was made under.
  bool FKeepServerSQL = false;
  char FKeptParamChar = '\0';
  bool FKeptOldParameterOrder = false;
  std::string FKeyRelation;
  TIB_StringList FParamValueLinks;
  TIB_StringList FOldParamValueLinks;
  bool FParamCheck = true;
  std::vector<std::string> FSQLHistory;
  bool FKeepSQLHistory = false;
  int FSQLHistoryRef = 0;
  int FStatementType = stUnknown;
  TIB_RowsAffected FRowsAffected;
  std::string FStatementPlan;
  int FSelectParamsCount = 0;
  bool FPrepared = false;
  bool FSQLIsValid = false;
  std::unique_ptr<TIB_Row> FParams;
  int FParamCount = 0;
  std::unique_ptr<TIB_Row> FCursorFields;
  int16_t FCursorFieldCount = 0;
  std::unique_ptr<TIB_Row> FCursorKeyFields;
  char FParamChar = ':';
  std::string FMacroBegin, FMacroEnd;
  bool FAssigningSQL = false, FPreparingSQL = false, FTryPreparingSQL = false, FRefiningSQL = false;
  bool FRepreparingSQL = false, FRetryPrepareSQL = false, FUnpreparing = false;
  bool FStoredProcHasDML = true;
  bool FRetrieveDomainNames = true;
  bool FWasSingleton = false;
  int FUnExPrmCnt = 0;
  int FSQLDialect = 3;
  bool FSetParamAttribs = false;
  TIB_StringProperty FHints, FCalculatedFields, FColumnAttributes;
  std::unique_ptr<TIB_StringProperty> FFields[flCount];
  bool flag_statement_type_invalid = true;
  bool flag_rows_affected_invalid = true;
  bool flag_statement_plan_invalid = true;
  bool flag_prepare_after_load = false;
  bool flag_rel_alias_invalid = true;
  bool FCalculateAllFields = false, FTreatSingletonEmptySetAsEof = false, FActive = false;
  int FIgnoreLayoutChange = 0;
  int FLayoutChangedCount = 0;
  bool FAlwaysCallMacroSubstitute = false;
  bool FCombineDuplicateParams = true;
  bool FDefineCursorKeyFields = true;
  TIB_StringList FRelAliasList;
  // The transaction whose statement list holds this statement.
  TIB_Transaction* FListedTransaction = nullptr;
  TIB_Transaction* FListedTransForUpdates = nullptr;
  TIB_Connection* FListedConnection = nullptr;
};

class TIB_DSQL : public TIB_Statement {
 public:
  explicit TIB_DSQL(TComponent* AOwner = nullptr) : TIB_Statement(AOwner) {}

 protected:
  ~TIB_DSQL() override = default;
  bool SysPrepare() override;
};

}  // namespace lumbro
