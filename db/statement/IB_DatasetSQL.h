// The pieces of a dataset's SQL assembly that work on text alone: the WHERE
// lists, the ordering items, the rebuilt ORDER BY with its link entries, the
// UNION macros, the FOR UPDATE decision and the server cursor name.
//
// The texts spliced in here (WHERE lists, ordering items, plans, union
// items) are the program's own configuration, never outside input.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "db/statement/IB_DatasetTypes.h"
#include "rtl/rtlStringList.h"

namespace lumbro {

// The section numbers of the dataset's section properties.
enum TIB_SQLSection {
  sqsSelect = 1,
  sqsFrom = 2,
  sqsWhere = 3,
  sqsGroup = 4,
  sqsHaving = 5,
  sqsUnion = 6,
  sqsPlan = 7,
  sqsOrder = 8,
  sqsForUpdate = 9,
  sqsCTE = 10
};

// The section a macro name of a UNION items text stands for (case ignored);
// 0 for any other name.
int SQLUnionMacroSection(const std::string& Name);

// Adds the conditions of a WHERE list to Where. A line "(" opens a group
// and ")" closes it; inside a group the lines are joined with " AND ", or
// with " OR " / " AND NOT " after a line "OR" / "NOT" ("AND" keeps " AND ").
// Lines outside a group are conditions of their own. Raises EIB_Error
// "Invalid syntax: extra or missing parenthesis:" CR LF + the list text
// when the brackets do not match.
void ProcessSQLWhereStrings(const TStringList& List, std::string& Where, bool High);

// Splits the value of an OrderingItems entry into its ascending and
// descending text at the first ';' outside literals.
void SplitOrderingItem(const std::string& Value, std::string& Ascending, std::string& Descending);

// The ORDER BY text of ordering item ItemNo: 0 gives SQLOrder as it is;
// otherwise the entry abs(ItemNo) (1-based) of OrderingItems, its ascending
// text for a positive number and its descending one for a negative number,
// with "ORDER BY " in front; empty beyond the list.
std::string GetOrderingSQL(const TStringList& OrderingItems, int ItemNo, const std::string& SQLOrder);

// The ORDER BY text made ready for the rebuild: the leading "ORDER BY"
// removed, parameters in server form, control characters as blanks and
// trailing ';' removed.
std::string OrderingTextForServer(const std::string& Ordering, char ParamChar);

// Whether a column carries the NOCASE attribute; AttrParam receives the
// attribute's parameter text (empty when it has none).
using TIB_NoCaseLookup = std::function<bool(const std::string& Name, std::string& AttrParam)>;

// Rebuilds "ORDER BY ..." from the items of OrderText (split at commas
// outside literals and brackets). Each item gets its direction (ASC unless
// DESC is given) and its NULLS order; the direction and NULLS words count
// only as whole trailing tokens outside literals and brackets. Items after
// the first are joined by CR LF + "       , ". SQLOrderLinks receives one
// entry per item: name=ASC or name=DESC, an expression named "$EXPR_" + its
// index with ";EXPR=" + the expression quoted. Returns "" (and empties
// SQLOrderLinks) for an empty text.
std::string BuildOrderBy(const std::string& OrderText, TStringList& SQLOrderLinks, const TIB_NoCaseLookup& NoCase);

// What settles a select's FOR UPDATE section.
struct TIB_ForUpdateFacts {
  bool IsBindingCursor = false;
  bool ReadOnly = false;
  bool PreventEditing = false;
  bool PreventDeleting = false;
  // RequestLive and the update modes of the dataset (of its owner for a
  // binding cursor).
  bool RequestLive = false;
  TIB_UpdateMode UpdateModeEdit = umAllCursorPos;
  TIB_UpdateMode UpdateModeDelete = umAllCursorPos;
  bool Unidirectional = true;
  bool SearchedEdits = false;
  bool SearchedDeletes = false;
  bool HasEditSQL = false;
  bool HasLockSQL = false;
  bool HasDeleteSQL = false;
  bool PessimisticLocking = false;
};

enum TIB_ForUpdateChoice { fucKeep, fucRemove, fucAdd };

// Before the assembly: whether a FOR UPDATE section is removed, added (only
// when HasForUpdate is False) or left as it is. A FOR UPDATE cursor is
// considered for a live dataset whose edits or deletes are positioned: a
// positioned delete needs the updatable cursor as much as an edit does.
TIB_ForUpdateChoice InitForUpdateChoice(const TIB_ForUpdateFacts& Facts, bool HasForUpdate);

// After the assembly: whether an existing FOR UPDATE section stays.
bool KeepForUpdateAfterAssembly(const TIB_ForUpdateFacts& Facts);

// The server cursor name: "C", the low 32 bits of the object's address,
// the milliseconds, seconds and minutes of the time and the session's seed,
// all decimal. At most 1 + 10 + 3 + 2 + 2 + 10 = 28 characters, within the
// 31 of an identifier.
std::string MakeCursorName(const void* Object, int MilliSeconds, int Seconds, int Minutes, uint32_t Seed);

}  // namespace lumbro
