// Builds the texts of master-detail and key links: parameter names, the
// key row's columns, key-link conditions and the master search's EXISTS.
#include "db/statement/IB_DatasetLinkSQL.h"

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Parse.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// The part after the last "." that is not inside double quotes.
std::string ColumnPart(const std::string& Name) {
  // Quotes toggle a flag, so a dot inside quotes is ignored. For example, S."A.B" gives "A.B" with
  // its quotes kept.
  bool quoted = false;
  size_t dot = std::string::npos;
  for (size_t i = 0; i < Name.size(); ++i) {
    if (Name[i] == '"') quoted = !quoted;
    if (Name[i] == '.' && !quoted) dot = i;
  }
  return dot == std::string::npos ? Name : Name.substr(dot + 1);
}

// At least two characters, so a lone quote is not treated as quoted.
bool IsDoubleQuoted(const std::string& s) { return s.size() >= 2 && s.front() == '"' && s.back() == '"'; }

}  // namespace

std::string MasterLinkParamName(const std::string& LinkName, int Index) {
  std::string col = Trim(ColumnPart(Trim(LinkName)));
  if (IsDoubleQuoted(col)) {
    std::string inner;
    // Drops the outer quotes and turns each doubled quote inside into one. For example, "My""Col"
    // becomes My"Col.
    for (size_t i = 1; i + 1 < col.size(); ++i) {
      inner += col[i];
      if (col[i] == '"' && i + 2 < col.size() && col[i + 1] == '"') ++i;
    }
    col = inner;
  } else {
    col = AnsiUpperCase(col);
  }
  const std::string number = std::to_string(Index);
  // The limit of 26 leaves room for the five-character "MLNK_", the underscore and the digits
  // within 32. For example, index 3 leaves 25 characters for the column, for a total of 32.
  const size_t room = 26 > number.size() ? 26 - number.size() : 0;
  if (col.size() > room) col.resize(room);
  return "MLNK_" + col + "_" + number;
}

bool IsDBKeyName(const std::string& Name) {
  const std::string col = AnsiUpperCase(Trim(ColumnPart(Trim(Name))));
  // The column is uppercased first, so quoted lowercase forms match as well.
  return col == "DB_KEY" || col == "RDB$DB_KEY" || col == "\"DB_KEY\"" || col == "\"RDB$DB_KEY\"";
}

std::vector<int> KeyRowColumns(const TStringList& KeyLinks, const std::function<int(const std::string&)>& Match,
                               TObject* Sender) {
  std::vector<int> columns;
  if (KeyLinks.Count() == 0) {
    // Without key links, the key row is the single synthetic KEYROWNUM column.
    columns.push_back(KeyRowNumColumn);
    return columns;
  }
  for (int i = 0; i < KeyLinks.Count(); ++i) {
    const std::string entry = KeyLinks.Strings(i);
    const int eq = entry.find('=') == std::string::npos ? -1 : static_cast<int>(entry.find('='));
    // Only the part before '=' names the column; an entry without '=' is all name.
    const std::string name = Trim(eq < 0 ? entry : entry.substr(0, static_cast<size_t>(eq)));
    // An empty name is never passed to Match and always fails.
    const int index = name.empty() ? -1 : Match(name);
    if (index < 0) {
      const std::string shown = name.empty() ? std::string("<BLANK>") : name;
      throw EIB_Error(Sender, Format(E_InvalidKeyLinksEntry, shown.c_str()));
    }
    columns.push_back(index);
  }
  return columns;
}

std::string KeyLinksWhereClause(const std::vector<TIB_KeyCondition>& Conditions) {
  // No conditions gives an empty string, not "()".
  if (Conditions.empty()) return std::string();
  std::string where = "(";
  for (size_t i = 0; i < Conditions.size(); ++i) {
    const TIB_KeyCondition& c = Conditions[i];
    if (i > 0) where += " AND ";
    // The value is always quoted: a text that already looks like a literal
    // is still only a value.
    if (c.IsNull) where += c.Column + " IS NULL";
    else where += c.Column + " = " + (c.Literal.empty() ? cvLitCriteria(c.Value, '\'') : c.Literal);
  }
  return where + ")";
}

std::string MasterSearchExists(const TStringList& MasterLinks, const TStringList& JoinLinks, const std::string& From,
                               const std::string& MasterWhere) {
  std::string where;
  const auto add = [&where](const std::string& condition) {
    // Blank conditions are skipped, and the first kept one opens the WHERE.
    if (Trim(condition).empty()) return;
    where += where.empty() ? "WHERE " : "\r\n  AND ";
    where += Trim(condition);
  };
  for (int i = 0; i < MasterLinks.Count(); ++i) {
    const std::string detail = Trim(MasterLinks.Names(i));
    const std::string master = Trim(MasterLinks.ValueFromIndex(i));
    // Entries that lack either the detail or the master side add no condition.
    if (!detail.empty() && !master.empty()) add(detail + " = " + master);
  }
  for (int i = 0; i < JoinLinks.Count(); ++i) add(JoinLinks.Strings(i));
  add(MasterWhere);
  // Without any condition, the EXISTS has no WHERE and holds whenever the FROM section has a row.
  return "EXISTS ( \r\n\r\nSELECT * " + Trim(From) + "\r\n" + where + ")\r\n\r\n";
}

std::string KeyLinkSearchEntryName(const std::string& OwnerName, const std::string& DatasetName) {
  // For example, owner F and dataset Q give KLNK.F.Q; no owner gives KLNK.Q.
  return "KLNK." + (OwnerName.empty() ? std::string() : OwnerName + ".") + DatasetName;
}

}  // namespace lumbro
