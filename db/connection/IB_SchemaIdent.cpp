// Checks of the names that the schema code puts into SQL.
#include "db/connection/IB_SchemaIdent.h"

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/connection/IB_Connection.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {
bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
}  // namespace

// The quote flag flips at every double quote, so a separator inside quotes stays in its piece and
// the quotes are kept. For example, `a,"b,c",d` split at ',' gives a, "b,c" and d, and an empty
// string gives one empty piece.
std::vector<std::string> SplitOutsideQuotes(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  bool inQuote = false;
  for (char c : s) {
    if (c == '"') inQuote = !inQuote;
    if (c == sep && !inQuote) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  return parts;
}

bool IsSchemaIdent(const std::string& Name) {
  if (Name.empty()) return false;
  if (Name[0] == '"') {
    if (Name.size() < 3 || Name.back() != '"') return false;
    for (size_t i = 1; i + 1 < Name.size(); ++i) {
      if (Name[i] != '"') continue;
      // Each inner quote must be followed by a second quote that is not the closing one, so
      // `"a""b"` passes and `"a"b"` fails.
      if (i + 2 >= Name.size() || Name[i + 1] != '"') return false;
      ++i;
    }
    return true;
  }
  if (!IsLetter(static_cast<unsigned char>(Name[0]))) return false;
  for (unsigned char c : Name)
    if (!IsLetter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '$') return false;
  return true;
}

std::string CheckedIdent(TIB_Connection& Cn, const std::string& Name) {
  const std::string n = Trim(Name);
  if (!IsSchemaIdent(n)) throw EIB_Error(&Cn, Format(E_InvalidIdentifier, n.c_str()));
  // A quoted name is returned as given; a plain one is written the way mkVarIdent writes it.
  return n[0] == '"' ? n : Cn.mkVarIdent(n);
}

}  // namespace lumbro
