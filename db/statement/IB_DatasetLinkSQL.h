// The text-only parts of master-detail and key links: the names of the
// master-link parameters, which Fields columns make up the key row, the
// WHERE condition that finds a key source's row, and the EXISTS condition
// that a master search adds for its details. None of them needs a server.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "rtl/rtlObject.h"
#include "rtl/rtlStringList.h"

namespace lumbro {

// The parameter of master link Index whose entry names LinkName (the
// detail column): "MLNK_" + the column part + "_" + Index. A quoted column
// part keeps its case, any other is uppercased; the part is cut so the
// name stays within 32 characters. Quoting for the connection is the
// caller's step.
std::string MasterLinkParamName(const std::string& LinkName, int Index);

// The name of the synthetic key column of a dataset without key links.
inline constexpr const char* KeyRowNumName = "KEYROWNUM";
// The column index that stands for KEYROWNUM in KeyRowColumns' answer.
inline constexpr int KeyRowNumColumn = -1;

// The Fields columns of the key row, one per key link, in link order;
// Match gives the Fields column of a link (-1: none), DB_KEY and RDB$DB_KEY
// name the DB_KEY column. Without key links the row is the single
// KEYROWNUM column. A link without a column raises EIB_Error
// "Invalid KeyLinks entry: %s" (an empty entry shows as "<BLANK>").
std::vector<int> KeyRowColumns(const TStringList& KeyLinks, const std::function<int(const std::string&)>& Match,
                               TObject* Sender);

// True when Name (qualified or not) is the DB_KEY column.
bool IsDBKeyName(const std::string& Name);

// One condition of a key-link WHERE clause: the value as a ready literal
// (SQLValueLiteral) or, when that is empty, as text to be quoted.
struct TIB_KeyCondition {
  std::string Column;
  bool IsNull = false;
  std::string Value;
  std::string Literal;
};

// "(col = 'value' AND col IS NULL ...)"; a text value is written as a
// quoted literal with its quotes doubled, whatever it looks like. Empty
// without conditions.
std::string KeyLinksWhereClause(const std::vector<TIB_KeyCondition>& Conditions);

// The condition a master search adds to its master for a detail: EXISTS
// over the detail's FROM section, joined to the master through the
// MasterLinks entries ("detail column=master column") and the join links,
// restricted by the detail's own search conditions (MasterWhere).
std::string MasterSearchExists(const TStringList& MasterLinks, const TStringList& JoinLinks, const std::string& From,
                               const std::string& MasterWhere);

// The name under which a key link keeps its search criteria:
// "KLNK." + the key dataset's owner's name and "." (when it has an
// owner) + the key dataset's name.
std::string KeyLinkSearchEntryName(const std::string& OwnerName, const std::string& DatasetName);

}  // namespace lumbro
