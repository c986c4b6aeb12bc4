// Splitting the parameter name of a DML statement into relation, column
// and a reference code.
//
// Forms (names plain or in double quotes; OLD, NEW and OLD_ in any case):
//   COL                 -> "",  COL          code ""
//   REL.COL             -> REL, COL          code ".r" (".": with schema data
//                                            REL is no table or procedure)
//   NEW.COL             -> "",  COL          code ".f"
//   NEW.REL.COL         -> REL, COL          code ".r"
//   OLD.COL             -> "",  COL          code "_f"   quoted COL: "_fxq"
//   OLD.REL.COL         -> REL, COL          code "_r"   quoted:     "_rxq"
//   OLD_COL             -> "",  COL          code "_"    quoted COL: "_xq"
//   OLD_REL.COL         -> REL, COL          code "_r"   quoted:     "_rxq"
// Codes: "." the new value, "_" the old value; r a relation was named, f
// only a field; xq the old value of a quoted identifier. With schema data
// a name that is itself a column (OLD_X listed as a field, NEW or OLD a
// table) is taken as it stands.
#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_SchemaCache.h"
#include "db/connection/IB_SchemaIdent.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// Splits at "." outside double quotes; empty when a part is malformed.
std::vector<std::string> Parts(const std::string& s) {
  std::vector<std::string> parts;
  std::string cur;
  bool inQuote = false;
  for (char c : s) {
    if (c == '"') inQuote = !inQuote;
    if (c == '.' && !inQuote) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (inQuote) return {};
  parts.push_back(cur);
  for (const auto& p : parts) {
    const bool oldForm = p.size() > 4 && SameText(p.substr(0, 4), "OLD_") && IsSchemaIdent(p.substr(4));
    if (!IsSchemaIdent(p) && !oldForm) return {};
  }
  return parts;
}

bool IsQuotedIdent(const std::string& s) { return !s.empty() && s[0] == '"'; }

}  // namespace

void TIB_SchemaCache::ExtractParamName(const std::string& ParamName, std::string& RelName, std::string& ColName,
                                       std::string& OldRefStatus, bool UseSchemaData) {
  RelName.clear();
  ColName.clear();
  OldRefStatus.clear();
  const std::string name = Trim(ParamName);
  auto invalid = [&]() { return EIB_Error(&FConnection, Format(E_InvalidParamName, name.c_str())); };
  std::vector<std::string> p = Parts(name);
  if (p.empty() || p.size() > 3) throw invalid();

  auto isTable = [&](const std::string& n) {
    if (!UseSchemaData) return false;
    const std::string ident = IsQuotedIdent(n) ? n : FConnection.mkVarIdent(AnsiUpperCase(n));
    return GetSchemaCacheList(sciTableNames).IndexOf(ident) >= 0 ||
           GetSchemaCacheList(sciViewNames).IndexOf(ident) >= 0 ||
           GetSchemaCacheList(sciProcedureNames).IndexOf(ident) >= 0;
  };
  auto isField = [&](const std::string& n) {
    if (!UseSchemaData) return false;
    const std::string ident = IsQuotedIdent(n) ? n : FConnection.mkVarIdent(AnsiUpperCase(n));
    for (TIB_SchemaCacheItems item : {sciTableFields2, sciStoredProcParams2}) {
      const TIB_StringList& l = GetSchemaCacheList(item);
      for (int i = 0; i < l.Count(); ++i) {
        const std::string& e = l.Names(i).empty() ? l.Strings(i) : l.Names(i);
        const auto dot = e.rfind('.');
        if (dot != std::string::npos && SameText(e.substr(dot + 1), ident)) return true;
      }
    }
    return false;
  };
  const auto isWord = [](const std::string& s, const char* w) { return !IsQuotedIdent(s) && SameText(s, w); };

  // OLD_ prefix on the first part.
  const bool oldPrefix = !IsQuotedIdent(p[0]) && p[0].size() > 4 && SameText(p[0].substr(0, 4), "OLD_") &&
                         !(p.size() == 1 && isField(p[0])) && !(p.size() == 2 && isTable(p[0]));
  if (p.size() == 1) {
    if (oldPrefix) {
      ColName = p[0].substr(4);
      if (!IsSchemaIdent(ColName)) throw invalid();
      OldRefStatus = IsQuotedIdent(ColName) ? "_xq" : "_";
    } else {
      ColName = p[0];
    }
    return;
  }
  if (p.size() == 2) {
    if (isWord(p[0], "NEW") && !isTable(p[0])) {
      ColName = p[1];
      OldRefStatus = ".f";
    } else if (isWord(p[0], "OLD") && !isTable(p[0])) {
      ColName = p[1];
      OldRefStatus = IsQuotedIdent(p[1]) ? "_fxq" : "_f";
    } else if (oldPrefix) {
      RelName = p[0].substr(4);
      if (!IsSchemaIdent(RelName)) throw invalid();
      ColName = p[1];
      OldRefStatus = IsQuotedIdent(p[1]) ? "_rxq" : "_r";
    } else {
      RelName = p[0];
      ColName = p[1];
      OldRefStatus = (!UseSchemaData || isTable(p[0])) ? ".r" : ".";
    }
    return;
  }
  // Three parts: OLD.REL.COL or NEW.REL.COL.
  if (isWord(p[0], "OLD")) {
    OldRefStatus = IsQuotedIdent(p[2]) ? "_rxq" : "_r";
  } else if (isWord(p[0], "NEW")) {
    OldRefStatus = ".r";
  } else {
    throw invalid();
  }
  RelName = p[1];
  ColName = p[2];
}

}  // namespace lumbro
