// TIB_UpdateSQL: the statements that write one dataset's row back to the
// server, one per update kind (modify, insert, delete, lock, select-row),
// each custom SQL of the dataset or a text generated from its columns,
// key links and update mode. Each runs in a TIB_UpdateDSQL: prepared once
// when the text fits every row, else prepared for the row at hand. The
// parameters take the values of the dataset's new buffers (action
// columns) and old buffers (search columns); RETURNING values go back
// into the row.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/statement/IB_DatasetTypes.h"
#include "db/statement/IB_Statement.h"
#include "db/statement/IB_UpdateSQLText.h"
#include "rtl/rtlComponent.h"

namespace lumbro {

class TIB_Dataset;
class TIB_UpdateSQL;

class TIB_UpdateDSQL : public TIB_DSQL {
 public:
  TIB_UpdateDSQL(TIB_UpdateSQL& AParent, TIB_Dataset& ADataset, TIB_UpdateKind AKind);

  TIB_UpdateKind UpdateKind() const { return FUpdateKind; }
  unsigned UpdateSyncFlags() const { return FUpdateSyncFlags; }
  bool RowReturned() const { return FRowReturned; }
  bool KeyAffected() const { return FKeyAffected; }
  bool PreparedWasExecutedLast() const { return FPreparedWasExecutedLast; }
  const std::string& LastExecutedImmedSQL() const { return FLastExecutedImmedSQL; }
  void ClearLastExecuted() {
    FLastExecutedImmedSQL.clear();
    FPreparedWasExecutedLast = false;
  }
  TIB_StatementType GetStatementType() { return FStmtType != stUnknown ? FStmtType : StatementType(); }
  const std::vector<TIB_Column*>& ActionCols() const { return FActionCols; }
  const std::vector<TIB_Column*>& SearchCols() const { return FSearchCols; }
  const std::vector<TIB_Column*>& ReturnedCols() const { return FReturnedCols; }
  // The prepared statement writes the column's new value.
  bool WritesColumn(const TIB_Column* AColumn) const;

  // The generated text for the kind (RelAliasName: another relation of the
  // row than the key relation); false when there is nothing to write.
  bool GetSQLText(std::string& SQL, int& ReturningClausePos, bool& OldValueIsNull, bool ForExecuteImmed,
                  const std::string& RelAliasName = std::string());
  // Prepares Text unless it is prepared already.
  void PrepareDML(const std::string& Text);
  // Prepares the dataset's custom SQL of the kind and maps its parameters.
  void PrepareCustomDML();
  // Runs the prepared statement for the current row and checks the rows
  // it touched; Tran is the transaction it ran in.
  void ExecuteDML(TIB_Transaction*& Tran, bool& WasUpdated);
  // Runs a text made for this row only (prepared, so that the rows it
  // touched are counted and checked as well).
  void ExecImmedDML(const std::string& SQL, int ReturningClausePos, bool& WasUpdated, TIB_Transaction*& Tran);

  // A row written while its dataset posts makes the transaction active
  // only when the post is over (the dataset does it then): an auto-commit
  // must not close or refresh the dataset under a half posted row.
  void SysActivateTrans(TIB_Transaction* T) override;

 protected:
  ~TIB_UpdateDSQL() override = default;

 private:
  friend class TIB_UpdateSQL;
  void RunPrepared(TIB_Transaction*& Tran, bool& WasUpdated, bool AllowRetry);
  // The dataset's column of a custom parameter name (OLD_, OLD. and NEW.
  // forms); nullptr when it has none.
  TIB_Column* CustomParamColumn(const std::string& ParamName) const;
  // A parameter's array is the array of the dataset's column it stands
  // for, whatever the parameter is called (NEW.T names no relation).
  void ArrayParamSource(int ParamNo, std::string& RelName, std::string& ColName) override;
  void BindParams();
  void SetKeyAffected();
  void HandleOutputValues();
  void CheckRowCount(int32_t Rows, bool& Retried, TIB_Transaction*& Tran, bool& WasUpdated, bool AllowRetry);
  TIB_DMLTextRequest MakeRequest(bool ForExecuteImmed, const std::string& RelAliasName,
                                 std::vector<TIB_Column*>& Cols);

  TIB_UpdateSQL& FParent;
  TIB_Dataset& FParentDataset;
  TIB_UpdateKind FUpdateKind;
  unsigned FUpdateSyncFlags = 0;
  bool FRowReturned = false;
  bool FKeyAffected = false;
  bool FPreparedWasExecutedLast = false;
  std::string FLastExecutedImmedSQL;
  TIB_StatementType FStmtType = stUnknown;
  // The parameters are the action columns (new values), then the search
  // columns (old values).
  std::vector<TIB_Column*> FActionCols, FSearchCols, FReturnedCols;
  std::string FPreparedText;
  // The text being prepared is the dataset's custom SQL.
  bool FPreparingCustom = false;
  // Custom DML: per parameter, whether it passes the old value (then the
  // parameter's column is FActionCols at the same place).
  std::vector<bool> FCustomOld;
};

class TIB_UpdateSQL {
 public:
  explicit TIB_UpdateSQL(TIB_Dataset& ADataset);
  ~TIB_UpdateSQL();
  TIB_UpdateSQL(const TIB_UpdateSQL&) = delete;
  TIB_UpdateSQL& operator=(const TIB_UpdateSQL&) = delete;

  TIB_Dataset& Dataset() const { return FDataset; }
  TIB_UpdateMode UpdateModeDelete() const { return FUpdateModeDelete; }
  TIB_UpdateMode UpdateModeEdit() const { return FUpdateModeEdit; }
  TIB_UpdateMode UpdateModeInsert() const { return FUpdateModeInsert; }
  void SetUpdateModeDelete(TIB_UpdateMode Value);
  void SetUpdateModeEdit(TIB_UpdateMode Value);
  void SetUpdateModeInsert(TIB_UpdateMode Value);
  // The mode a kind's text is generated under (lock and select-row follow
  // the edit mode).
  TIB_UpdateMode ModeOf(TIB_UpdateKind Kind) const;
  // The kind's statement finds its row by the old value of every column
  // (an edit, delete or lock of a row whose DB_KEY an ended start read).
  bool FindsByEveryOldValue(TIB_UpdateKind Kind) const;
  bool GetPreparedDeletes() const { return UpdateKindIsReusable(ukiDelete, FUpdateModeDelete); }
  bool GetPreparedEdits() const { return UpdateKindIsReusable(ukiModify, FUpdateModeEdit); }
  bool GetPreparedLocks() const { return UpdateKindIsReusable(ukiLock, FUpdateModeEdit); }
  bool GetPreparedInserts() const { return UpdateKindIsReusable(ukiInsert, FUpdateModeInsert); }
  bool UseReturningClause() const { return FUseReturningClause; }
  void SetUseReturningClause(bool Value);
  // The dataset's custom SQL of the kind ("" when none).
  std::string CustomSQL(TIB_UpdateKind Kind) const;
  // The kind's statement is prepared once for every row: custom SQL, or a
  // generated text that does not depend on the row.
  bool FitsEveryRow(TIB_UpdateKind Kind) const { return !CustomSQL(Kind).empty() || IsReusable(Kind); }

  // The kind's statement, prepared when its text fits every row.
  TIB_UpdateDSQL* GetDSQL(TIB_UpdateKind Kind);
  // The kind's statement if it was made.
  TIB_UpdateDSQL* DSQL(TIB_UpdateKind Kind) const { return FDSQL[Kind].get(); }
  // Writes the current row for the kind; true when a row was written.
  bool SQL_Action(TIB_UpdateKind Kind);
  // The relations of a joined row, other than the key relation, that have
  // a column to write (their aliases where the select gives them one).
  std::vector<std::string> OtherWritableRelations();
  void SysUnprepare(TIB_UpdateKind Kind);
  void SysUnprepare();
  void SysDeallocate();
  // A failed statement of this object: the WHERE CURRENT OF + RETURNING
  // defect is reported once per process as EIB_BugCheck3343.
  void DoHandleError(const EIB_Error& E, const std::string& SQL);

 private:
  bool CheckDSQLNeedsInit(TIB_UpdateKind Kind);
  bool IsReusable(TIB_UpdateKind Kind) const;

  TIB_Dataset& FDataset;
  TIB_UpdateMode FUpdateModeDelete = umAllCursorPos;
  TIB_UpdateMode FUpdateModeEdit = umAllCursorPos;
  TIB_UpdateMode FUpdateModeInsert = umAllCursorPos;
  bool FUseReturningClause = true;
  std::unique_ptr<TIB_UpdateDSQL, TComponentDeleter> FDSQL[5];
};

// The message that reports the WHERE CURRENT OF + RETURNING defect.
std::string WhereCurrentReturningDefectMessage();

}  // namespace lumbro
