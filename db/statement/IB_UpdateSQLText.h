// The text-only parts of writing a row back: update-mode names and the
// reusability of a kind's generated statement, the RETURNING support by
// server version, generator links, the mapping of custom DML parameter
// names onto columns, the recognition of the WHERE CURRENT OF + RETURNING
// server defect, and the generated UPDATE / INSERT / DELETE texts over a
// plain description of the row's columns. They need no server, so the
// update-SQL object and its tests share them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/client/IB_Header.h"
#include "db/statement/IB_DatasetTypes.h"

namespace lumbro {

// "umAllWhereKey" ... "umModCursorPos".
const char* GetUpdateModeStr(TIB_UpdateMode Mode);
// The kind's word in headers ("Edit", "Insert", "Delete", "Lock",
// "SelectRow") and in messages ("edit", "insert", "delete", "lock", "select").
const char* UpdateKindHeaderWord(TIB_UpdateKind Kind);
const char* UpdateKindMessageWord(TIB_UpdateKind Kind);
// Whether the generated text of a kind is prepared once under Mode (for
// ukiLock, Mode is the edit mode; select-row always).
bool UpdateKindIsReusable(TIB_UpdateKind Kind, TIB_UpdateMode Mode);
// The "All" modes send every column.
constexpr bool UpdateModeIsAll(TIB_UpdateMode Mode) {
  return Mode == umAllWhereKey || Mode == umAllWhereAll || Mode == umAllCursorPos;
}

// The Boolean views of the update modes.
constexpr bool ModeIsSearched(TIB_UpdateMode Mode) { return Mode < umAllCursorPos; }
constexpr bool ModeIsPreparedEdit(TIB_UpdateMode Mode) { return Mode == umAllWhereKey || Mode == umAllCursorPos; }
constexpr bool ModeIsPrepared(TIB_UpdateMode Mode) {
  return Mode == umAllWhereKey || Mode == umAllWhereAll || Mode == umAllCursorPos;
}
// The edit mode after writing SearchedEdits / PreparedEdits.
constexpr TIB_UpdateMode EditModeForSearched(TIB_UpdateMode Current, bool Searched) {
  const bool prepared = ModeIsPreparedEdit(Current);
  if (Searched) return prepared ? umAllWhereKey : umModWhereKey;
  return prepared ? umAllCursorPos : umModCursorPos;
}
constexpr TIB_UpdateMode EditModeForPrepared(TIB_UpdateMode Current, bool Prepared) {
  const bool searched = ModeIsSearched(Current);
  if (Prepared) return searched ? umAllWhereKey : umAllCursorPos;
  return searched ? umModWhereKey : umModCursorPos;
}
constexpr TIB_UpdateMode DeleteModeForSearched(bool Searched) { return Searched ? umAllWhereKey : umAllCursorPos; }

// Whether a Firebird server of this version takes a RETURNING clause for
// the kind (Major 0: not a Firebird server, never).
bool ReturningClauseSupportedBy(TIB_UpdateKind Kind, bool LiveCursor, bool PreparedInserts, int Major, int Minor,
                                int Build);

// One GeneratorLinks entry "column=generator[, increment]". The increment
// must be a whole number; anything else raises EIB_DatasetError
// "Invalid generator link: " + the entry.
struct TIB_GeneratorLink {
  std::string Column;
  std::string Generator;
  int64_t Increment = 1;
};
TIB_GeneratorLink ParseGeneratorLink(const std::string& Entry);
// "SELECT GEN_ID( name, inc ) FROM RDB$DATABASE" with the name quoted by
// Quote.
std::string GeneratorValueSQL(const TIB_GeneratorLink& Link, const std::function<std::string(const std::string&)>& Quote);

// A custom DML parameter: which buffer of which column it passes.
struct TIB_CustomDMLParam {
  bool Old = false;
  std::string Column;  // upper-cased, prefix and quotes removed; DB_KEY as RDB$DB_KEY
};
TIB_CustomDMLParam MapCustomDMLParamName(const std::string& ParamName);

// The server cannot combine WHERE CURRENT OF with RETURNING: a dsql error
// whose message names an unknown token, for a text with WHERE, CURRENT
// and RETURNING.
bool IsWhereCurrentReturningDefect(ISC_STATUS ErrCode, const std::string& ErrorMessage, const std::string& SQL);

// ---- Generated DML ----------------------------------------------------------------------------------

// What the generator needs of one column of the row, in row order.
struct TIB_DMLColumn {
  std::string Name;     // the column's name in its relation
  bool OtherRelation = false;  // belongs to another relation than the target
  bool BracketEntry = false;   // its select-list entry holds "["
  bool Calculated = false;
  bool ReadOnly = false;
  bool Computed = false;
  bool KeyLink = false;
  bool Modified = false;
  bool NotNull = false;
  bool Primary = false;
  bool Alternate = false;
  bool Defaulted = false;
  bool BlobOrArray = false;
  bool OldIsNull = false;
};

enum TIB_UpdateSyncFlag : unsigned {
  usfMustSync = 1u << 0,
  usfMustReturnRow = 1u << 1,
  usfHasColsNotInRowReturned = 1u << 2,
};

struct TIB_DMLTextRequest {
  TIB_UpdateKind Kind = ukiModify;
  TIB_UpdateMode Mode = umAllWhereKey;
  std::string TableName;
  std::string Alias;  // empty or the table name: no alias
  std::vector<TIB_DMLColumn> Columns;
  // Modes 0 and 1: per key column, the index of its column in Columns
  // (-1: the key column maps to no selected column).
  std::vector<int> KeyColumns;
  std::string CursorName;
  bool WantReturning = false;  // returned columns are wanted
  bool UseReturning = false;   // and the server takes the clause
  bool ForExecuteImmed = false;
  // A modify, delete or lock finds its row by the old value of every
  // column (blobs and arrays aside) besides the key links, whatever the
  // mode.
  bool FindByEveryOldValue = false;
  // The identifier form of the connection's dialect.
  std::function<std::string(const std::string&)> Quote;
};

struct TIB_DMLText {
  std::string SQL;
  int ReturningClausePos = -1;
  bool OldValueIsNull = false;
  bool HasStatement = false;
  unsigned SyncFlags = 0;
  std::vector<int> ActionCols, SearchCols, ReturnedCols;  // indexes into the request's Columns
};

// The generated text. Raises EIB_DatasetError "Unable to initialize
// default EditDSQL" / "... LockDSQL" when a modify or lock has nothing to
// set, EIB_Error "Invalid key column reference" for a key column without
// a selected column, EIB_Error "Not supported yet" for select-row, and
// EIB_DatasetError "Unable to generate <kind> statement" for a name that
// holds "*/" (it would end a parameter comment).
TIB_DMLText GenerateDMLText(const TIB_DMLTextRequest& Request);

}  // namespace lumbro
