// The base column: identity, names, schema facts, text rules, NULL handling,
// raw data, typed values through the text form and the modification protocol.
#include "db/statement/IB_Column.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Parse.h"
#include "db/client/IB_Memory.h"
#include "db/client/IB_SQLValue.h"
#include "db/client/IB_Utils.h"
#include "db/client/uRounding.h"
#include "db/client/IB_ColumnConvert.h"
#include "db/client/IB_ParseEx.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_SchemaCache.h"
#include "db/statement/IB_ColumnShared.h"
#include "db/statement/IB_Row.h"
#include "db/statement/IB_Statement.h"
#include "rtl/rtlFormat.h"
#include "rtl/rtlStringList.h"
#include "rtl/rtlText.h"
#include "rtl/rtlScopeGuard.h"

namespace lumbro {

using namespace column_detail;

namespace {

// A name as the user reads it: enclosing double quotes removed.
std::string Unquoted(const std::string& name) {
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') return stLitCriteria(name, '"', true);
  return name;
}

}  // namespace

// ---- Construction --------------------------------------------------------------

TIB_Column::TIB_Column(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar)
    : FRow(ARow), FFieldNo(static_cast<int16_t>(AFieldNo)), FPXSQLVAR(&AVar) {
  TIB_RowHost& host = ARow.Statement();
  // Nullability as the server declared it, before the variable is made
  // nullable below.
  TIB_Row* binding = host.BindingCursorFields();
  if (!binding || AFieldNo < 0) {
    FNativeIsNullable = (AVar.sqltype & 1) != 0 && ARow.RowType() != rtKey;
  } else if (ARow.RowType() == rtField) {
    if (!binding->PSQLDA() || !ARow.PSQLDA() || binding->PSQLDA()->sqld != ARow.PSQLDA()->sqld)
      throw std::logic_error("Assertion failed: binding cursor layout differs (IB_Column.cpp)");
    FNativeIsNullable = binding->BySQLNo(AFieldNo)->IsNullable();
  } else if (ARow.RowType() == rtParam) {
    FNativeIsNullable = true;
  } else {
    throw EIB_Error(E_UnexpectedRowType);
  }
  if ((AVar.sqltype & 1) == 0) ++AVar.sqltype;

  FBlankIsNull = GetIsAttributeSet("BLANKISNULL");
  FIsBoolean = GetIsAttributeSet("BOOLEAN");
  if (FIsBoolean) {
    // "true,false[,unknown]": a comma at the very start does not split.
    const std::string params = Trim(GetAttributeParams("BOOLEAN"));
    const auto comma = params.find(',');
    if (comma != std::string::npos && comma > 0) {
      FBooleanTrue = params.substr(0, comma);
      FBooleanFalse = params.substr(comma + 1);
      const auto second = FBooleanFalse.find(',');
      if (second != std::string::npos && second > 0) {
        FBooleanUnknown = FBooleanFalse.substr(second + 1);
        FBooleanFalse.resize(second);
      }
      for (std::string* s : {&FBooleanTrue, &FBooleanFalse, &FBooleanUnknown}) {
        const std::string t = Trim(*s);
        if (!t.empty()) *s = t;
      }
    }
  }
  const short type = AVar.sqltype & ~1;
  if (type == SQL_BOOLEAN || type == SQL_BOOLEAN_IB) FIsBoolean = true;
  if (FIsBoolean) {
    FAlignment = taCenter;
  } else {
    switch (type) {
      case SQL_DOUBLE: case SQL_FLOAT: case SQL_LONG: case SQL_SHORT: case SQL_D_FLOAT: case SQL_INT64:
        FAlignment = taRightJustify;
        break;
      default:
        FAlignment = taLeftJustify;
    }
  }
}

void TIB_Column::SysLayoutChanged() {
  const TIB_Connection* con = HostConnection(FRow);
  if (con && (con->FieldEntryTypes() & fetDomainName)) {
    // A DOMAIN attribute names the domain; the schema is not asked while
    // the attribute itself is looked up.
    FDomainLookupHeld = true;
    std::string domain;
    try {
      domain = Trim(GetAttributeParams("DOMAIN"));
    } catch (...) {
      FDomainLookupHeld = false;
      throw;
    }
    FDomainLookupHeld = false;
    if (!domain.empty()) {
      FDomainName = domain;
      FDomainLoaded = true;
    }
  }
  FIsCurrency = GetIsAttributeSet("CURRENCY");
  const short type = SQLType() & ~1;
  const bool isDate = type == SQL_TYPE_DATE;
  bool dateOnly = isDate;
  FDateOnlyFmt.clear();
  if (!isDate) {
    FDateOnlyFmt = GetAttributeParams("NOTIME");
    dateOnly = GetIsAttributeSet("NOTIME");
  }
  if (dateOnly && FDateOnlyFmt.empty())
    FDateOnlyFmt = !FDisplayFormat.empty() ? FDisplayFormat : FormatSettings().ShortDateFormat;
  // A DATE column is date-only, never time-only: a time-only column reads
  // its text as a time of day.
  FTimeOnlyFmt = GetAttributeParams("NODATE");
  if (GetIsAttributeSet("NODATE") && !isDate && FTimeOnlyFmt.empty())
    FTimeOnlyFmt = !FDisplayFormat.empty() ? FDisplayFormat : FormatSettings().ShortTimeFormat;
}

TIB_RowHost& TIB_Column::Statement() const { return FRow.Statement(); }

int TIB_Column::DataSize() const { return SQLLen() + (IsVarText(SQLType()) ? 2 : 0); }

bool TIB_Column::GetIsAttributeSet(const std::string& Word) const {
  return FRow.Statement().GetIsAttributeSet(*this, Word);
}

std::string TIB_Column::GetAttributeParams(const std::string& Word) const {
  return FRow.Statement().GetAttributeParams(*this, Word);
}

// ---- Names ------------------------------------------------------------------------

std::string TIB_Column::Ident(const TIB_Identifier& field, int length) const {
  TIB_RowHost& host = FRow.Statement();
  const std::string raw = zurDecodeA(host.ConnectionCharID(), isc_ident_to_string(field, length));
  return raw.empty() ? raw : host.mkVarIdent(raw);
}

std::string TIB_Column::SQLName() const {
  if (FPXSQLVAR->sqlname_length <= 0) return std::string();
  const std::string raw = isc_ident_to_string(FPXSQLVAR->sqlname, FPXSQLVAR->sqlname_length);
  if (IdentsMatch(raw, "DB_KEY")) return "RDB$DB_KEY";
  return Ident(FPXSQLVAR->sqlname, FPXSQLVAR->sqlname_length);
}

std::string TIB_Column::RelName() const {
  std::string name = Ident(FPXSQLVAR->relname, FPXSQLVAR->relname_length);
  const std::string& s = FParamNameOldRefStatus;
  if (FRow.RowType() == rtParam && s.find('_') != std::string::npos && s.find('r') != std::string::npos)
    name = "OLD_" + name;
  return name;
}

std::string TIB_Column::FieldName() const {
  std::string name = Ident(FPXSQLVAR->aliasname, FPXSQLVAR->aliasname_length);
  if (name.empty() && FRow.Statement().SQLDialect() < 3) name = "COLUMN" + std::to_string(FFieldNo);
  const std::string& s = FParamNameOldRefStatus;
  if (FRow.RowType() == rtParam && s.find('_') != std::string::npos && s.find('r') == std::string::npos)
    name = "OLD_" + name;
  return name;
}

std::string TIB_Column::RelAliasName() const { return FRelAliasName.empty() ? RelName() : FRelAliasName; }

std::string TIB_Column::FullFieldName() const {
  const std::string name = FieldName();
  if (name != SQLName()) return name;
  const std::string rel = RelAliasName();
  return rel.empty() ? name : rel + "." + name;
}

std::string TIB_Column::FullSQLName() const {
  const std::string rel = RelName();
  const std::string sql = SQLName();
  return rel.empty() || sql.empty() ? sql : rel + "." + sql;
}

std::string TIB_Column::BestFieldName() const {
  return FRow.GetRelationCount() < 2 ? FieldName() : FullFieldName();
}

bool TIB_Column::ColIdentMatches(const std::string& AName) const {
  return IdentsMatch(AName, FullFieldName()) || IdentsMatch(AName, FullSQLName()) || IdentsMatch(AName, FieldName());
}

bool TIB_Column::GetIsCalculated() const {
  if (FRow.RowType() != rtField) return false;
  const std::string sql = SQLName();
  return RelName().empty() || sql.empty() || sql == "DB_KEY" || sql == "RDB$DB_KEY" || sql == "RPL$SYNC_ID";
}

// ---- Display ------------------------------------------------------------------------

std::string TIB_Column::GetDisplayName() const {
  if (FDisplayLabel == "-") return std::string();
  if (FDisplayLabel == "/-") return "-";
  if (FDisplayLabel.empty()) return Unquoted(FieldName());
  return FDisplayLabel;
}

std::string TIB_Column::GetGridDisplayName() const {
  if (FGridDisplayLabel == "-") return std::string();
  if (FGridDisplayLabel == "/-") return "-";
  if (FGridDisplayLabel.empty()) return GetDisplayName();
  return FGridDisplayLabel;
}

int TIB_Column::CalcDefaultWidth(bool ForGrid) const {
  int base;
  switch (SQLType() & ~1) {
    case SQL_TIMESTAMP: case SQL_QUAD: case SQL_INT64:
      base = 16;
      break;
    default:
      base = FCharLen >= 1 ? FCharLen : SQLLen();
  }
  const int name = static_cast<int>(Trim(ForGrid ? GetGridDisplayName() : GetDisplayName()).size());
  return std::clamp(std::max(base, name) * 8, 70, 200);
}

// ---- SQL text of the type --------------------------------------------------------------

bool TIB_Column::CoerceNullable() {
  if (FPXSQLVAR->sqltype & 1) return false;
  FPXSQLVAR->sqltype |= 1;
  FNativeIsNullable = false;
  return true;
}

std::string TIB_Column::NativeCharSet() const {
  GetCharSetFromSchema();
  return FNativeCharSet;
}

// ---- Schema facts -------------------------------------------------------------------------

bool TIB_Column::CheckInfoValid(TIB_ColumnInfoValidFlag Flag) const {
  if (FColInfoValid[Flag]) return FColInfo[Flag];
  TIB_SchemaCache* cache = FRow.Statement().GetSchemaCache();
  const std::string col = SQLName(), rel = RelName();
  if (!cache || col.empty() || rel.empty()) return false;
  static constexpr TIB_SchemaCacheItems lists[civCount] = {sciPrimaryKeys, sciUniqueKeys, sciForeignKeys, sciDefaults,
                                                           sciComputed};
  const std::string key = Flag == civDefaults ? rel + "." + col : col + "," + rel;
  const TIB_StringList& list = cache->GetSchemaCacheList(lists[Flag]);
  bool found = list.LinkIndex(key) >= 0 || list.IndexOf(key) >= 0;
  // The primary keys come one line per relation: "COL1,COL2=REL".
  for (int i = 0; !found && Flag == civPrimaryKeys && i < list.Count(); ++i) {
    if (list.IndexValues(i) != rel) continue;
    TStringList cols;
    cols.SetCommaText(list.IndexNames(i));
    found = cols.IndexOf(col) >= 0;
  }
  FColInfo[Flag] = found;
  FColInfoValid[Flag] = true;
  return FColInfo[Flag];
}

bool TIB_Column::GetIsPrimary() const { return !GetIsCalculated() && !GetComputed() && CheckInfoValid(civPrimaryKeys); }

bool TIB_Column::GetIsAlternate() const { return !GetIsCalculated() && !GetComputed() && CheckInfoValid(civUniqueKeys); }

bool TIB_Column::GetIsForeign() const { return !GetIsCalculated() && CheckInfoValid(civForeignKeys); }

bool TIB_Column::GetIsIndexField() const {
  return CheckInfoValid(civPrimaryKeys) || CheckInfoValid(civUniqueKeys) || CheckInfoValid(civForeignKeys);
}

bool TIB_Column::GetIsDefaulted() const { return !GetIsCalculated() && !GetComputed() && CheckInfoValid(civDefaults); }

bool TIB_Column::GetComputed() const {
  if (FRow.RowType() == rtField && GetIsAttributeSet("COMPUTED")) return true;
  if (GetIsCalculated()) return false;
  return CheckInfoValid(civComputed);
}

bool TIB_Column::GetRequired() const {
  if (IsNullable() || GetIsCalculated()) return GetIsAttributeSet("REQUIRED");
  return !GetIsAttributeSet("NOTREQUIRED");
}

bool TIB_Column::GetReadOnly() const {
  return FReadOnly || FNotInForUpdate || FRow.Statement().GetColumnIsReadOnly(*this);
}

bool TIB_Column::GetControlsReadOnly() const {
  return FForceControlsReadOnly || FRow.Statement().GetControlIsReadOnly(*this);
}

std::string TIB_Column::GetDefaultSource() const {
  if (FDefaultSource != "--") return FDefaultSource;
  TIB_SchemaCache* cache = FRow.Statement().GetSchemaCache();
  if (!cache) return std::string();
  std::string source;
  if (FRow.RowType() == rtParam) {
    // Only a procedure's parameter (named after its procedure) has one; its
    // SQL name is the parameter's name in the database.
    if (!RelName().empty()) {
      TIB_StringList attr;
      cache->GetProcParamAttr(RelName(), SQLName().empty() ? FieldName() : SQLName(), attr);
      source = attr.LinkValues("DEFAULT_SOURCE");
    }
  } else if (!RelName().empty() && !SQLName().empty()) {
    source = cache->GetSchemaCacheList(sciDefaults).LinkParamValue(RelName() + "." + SQLName(), "DV");
  }
  FDefaultSource = source;
  return FDefaultSource;
}

std::string TIB_Column::GetDomainName() const {
  if (FDomainLoaded || FDomainLookupHeld) return FDomainName;
  const std::string field = FieldName();
  if (FRow.RowType() != rtField || GetIsCalculated() || field.compare(0, 4, "RDB$") == 0) return FDomainName;
  FDomainName = FRow.Statement().GetDomainName(RelName(), SQLName());
  FDomainLoaded = true;
  return FDomainName;
}

void TIB_Column::FocusControl() {
  if (TIB_Statement* st = HostStatement(FRow)) st->ProcessLinkEvent(setFocusControl, this);
}

std::string TIB_Column::GetCollation() const {
  const short type = SQLType() & ~1;
  if (type != SQL_TEXT && type != SQL_VARYING) return std::string();
  TIB_SchemaCache* cache = FRow.Statement().GetSchemaCache();
  if (!cache) return std::string();
  const std::string key = std::to_string(SQLSubType() & 0xFF) + "." + std::to_string((SQLSubType() >> 8) & 0xFF);
  return Trim(cache->GetSchemaCacheList(sciCollationList).LinkParamValue(key, "CL"));
}

void TIB_Column::GetColumnCodingInfo(std::string& EncodingName, std::string& EncodingKey) const {
  EncodingName.clear();
  EncodingKey.clear();
  std::string value;
  if (!FRow.Statement().GetColumnCodingEntry(RelName() + "." + SQLName(), value)) return;
  if (Trim(value).empty()) {
    EncodingName = "<default>";
    return;
  }
  const int comma = getLitSafePos(',', value, 1, true, true);
  if (comma <= 0) {
    EncodingName = stLitCriteria(Trim(value), ' ', true);
    return;
  }
  EncodingName = stLitCriteria(Trim(value.substr(0, static_cast<std::size_t>(comma - 1))), ' ', true);
  EncodingKey = Trim(value.substr(static_cast<std::size_t>(comma)));
}

void TIB_Column::ApplyColumnCoding(std::string& Bytes, TIB_CodingDirection Direction,
                                   const std::string& EncodingKey) const {
  FRow.Statement().DoColumnCoding(Bytes, Direction, EncodingKey);
}

namespace {

// The name and bytes per character of a character-set id: the entry of the
// schema's character-set list ("NAME=CS=id;CL=...;BT=n;") when the list has
// one, else the layer's own table of sets (a set the database does not use
// yet, as in a CAST); false when neither knows the id.
bool CharSetOfId(const TIB_StringList* List, int Id, std::string& Name, int& BytesPerChar) {
  for (int i = 0; List && i < List->Count(); ++i) {
    const auto id = TryStrToInt64(Trim(List->IndexParamValue(i, "CS")));
    if (!id || *id != Id) continue;
    Name = Trim(List->IndexNames(i));
    const auto bytes = TryStrToInt64(Trim(List->IndexParamValue(i, "BT")));
    BytesPerChar = bytes && *bytes > 0 ? static_cast<int>(*bytes) : GetBytesPerChar(Id);
    return true;
  }
  for (const TIB_CharSetInfo& cs : CharSetTable()) {
    if (cs.Id != Id) continue;
    Name = cs.Name;
    BytesPerChar = cs.BytesPerChar;
    return true;
  }
  return false;
}

}  // namespace

void TIB_Column::GetCharSetFromSchema() const {
  if (FNativeCharLoaded) return;
  // Without a schema cache (no connection) only the descriptor speaks; the
  // lookup runs again once a cache is there.
  TIB_SchemaCache* cache = FRow.Statement().GetSchemaCache();
  FNativeCharLoaded = cache != nullptr;
  const short type = SQLType() & ~1;
  const bool isText = type == SQL_TEXT || type == SQL_VARYING;
  const TIB_StringList* sets = cache ? &cache->GetSchemaCacheList(sciCharacterSetList) : nullptr;
  auto lengthInChars = [&](int bytesPerChar) {
    return bytesPerChar > 0 && SQLLen() % bytesPerChar == 0 ? SQLLen() / bytesPerChar : SQLLen();
  };
  if (cache) {
    std::string rel = RelName();
    std::string col = SQLName();
    if (rel.empty() && FRow.RowType() == rtParam) {
      // A parameter of an insert, update or delete belongs to the statement's table.
      if (TIB_Statement* st = HostStatement(FRow)) {
        const std::string sql = st->ClientSQL();
        switch (st->StatementType()) {
          case stInsert: rel = GetTableNameFromInsert(sql); break;
          case stUpdate: rel = GetTableNameFromUpdate(sql); break;
          case stDelete: rel = GetTableNameFromDelete(sql); break;
          default: break;
        }
        // The server's own name: quoted as written, unquoted folded to upper case.
        rel = Trim(rel);
        rel = !rel.empty() && rel[0] == '"' ? stLitCriteria(rel, '"', true) : AnsiUpperCase(rel);
      }
    }
    const TIB_StringList& list = cache->GetSchemaCacheList(sciCharacterSetInfo);
    if (col.empty() && !rel.empty()) {
      // A parameter is named after its column; the server folds unquoted names.
      col = stLitCriteria(FieldName(), '"', true);
      if (list.LinkIndex(rel + "." + col) < 0) col = AnsiUpperCase(col);
    }
    const std::string key = rel + "." + col;
    if (!rel.empty() && !col.empty() && list.LinkIndex(key) >= 0) {
      auto number = [&](const char* param, int fallback) {
        const auto v = TryStrToInt64(Trim(list.LinkParamValue(key, param)));
        return v ? static_cast<int>(*v) : fallback;
      };
      FNativeCharID = number("CS", -1);
      FNativeCollateID = number("CO", 0);
      std::string name;
      int bytesPerChar = 1;
      if (!CharSetOfId(sets, FNativeCharID, name, bytesPerChar)) name.clear();
      FNativeCharSet = name;
      FNativeCharLen = 0;
      if (isText) {
        FNativeCharLen = number("CL", 0);
        if (FNativeCharLen < 1) FNativeCharLen = lengthInChars(bytesPerChar);
      }
      return;
    }
  }
  if (isText) {
    // Not listed: the descriptor's set (low byte) and collation (high byte).
    if (SQLName() == "RDB$DB_KEY") {
      FNativeCharID = ZUR_OCTETS_ID;
      FNativeCollateID = 0;
      FNativeCharSet = "OCTETS";
      FNativeCharLen = SQLLen();
      return;
    }
    FNativeCharID = SQLSubType() & 0xFF;
    FNativeCollateID = (SQLSubType() >> 8) & 0xFF;
    int bytesPerChar = 1;
    if (!CharSetOfId(sets, FNativeCharID, FNativeCharSet, bytesPerChar)) {
      FNativeCharSet = "NONE";
      bytesPerChar = 1;
    }
    FNativeCharLen = lengthInChars(bytesPerChar);
    return;
  }
  if (type == SQL_BLOB && SQLSubType() == isc_blob_text) {
    // Not listed: a text blob holds the connection's character set.
    TIB_Connection* con = HostConnection(FRow);
    std::string set;
    int id = 0;
    if (con) {
      set = Trim(con->CharSet());
      if (!set.empty()) {
        id = FRow.Statement().ConnectionCharID();
      } else if (cache) {
        set = con->GetDefaultCharSet();
        id = set.empty() ? 0 : cache->GetCharIDFromCharSet(set);
      }
    }
    if (set.empty()) set = "NONE";
    FNativeCharSet = set;
    FNativeCharID = id;
    FNativeCollateID = 0;
    const int bytes = GetBytesPerChar(id);
    FNativeCharLen = lengthInChars(bytes);
  }
}

int TIB_Column::GetNativeCharID() const {
  GetCharSetFromSchema();
  return FNativeCharID;
}

int TIB_Column::GetNativeCollateID() const {
  GetCharSetFromSchema();
  return FNativeCollateID;
}

int TIB_Column::GetNativeCharLen() const {
  GetCharSetFromSchema();
  return FNativeCharLen;
}

std::string TIB_Column::SQLTypeText(bool WithSegment) const {
  const short type = SQLType() & ~1;
  const int scale = -SQLScale();
  const std::string s = std::to_string(scale);
  auto scaled = [&](const char* plain, const std::string& withScale) { return scale == 0 ? std::string(plain) : withScale; };
  const std::string length = std::to_string(FCharLen > 0 ? FCharLen : SQLLen());
  switch (type) {
    case SQL_VARYING: return "VARCHAR( " + length + " )";
    case SQL_TEXT: return (NativeCharSet() == "ISO8859_1" ? "NCHAR( " : "CHAR( ") + length + " )";
    case SQL_DOUBLE: return scaled("DOUBLE PRECISION", "NUMERIC( 15, " + s + " )");
    case SQL_FLOAT: return scaled("FLOAT", "NUMERIC( 9, " + s + " )");
    case SQL_LONG: return scaled("INTEGER", "DECIMAL( 9, " + s + " )");
    case SQL_SHORT: return scaled("SMALLINT", "DECIMAL( 4, " + s + " )");
    case SQL_QUAD:
    case SQL_INT64:
      if (scale == 0 && SQLSubType() == 0) return "BIGINT";
      return (SQLSubType() == 1 ? "NUMERIC( 18, " : "DECIMAL( 18, ") + s + " )";
    case SQL_TIMESTAMP: return FRow.Statement().ConnectionSQLDialect() < 3 ? "DATE" : "TIMESTAMP";
    case SQL_TYPE_TIME: return "TIME";
    case SQL_TYPE_DATE: return "DATE";
    case SQL_BOOLEAN:
    case SQL_BOOLEAN_IB: return "BOOLEAN";
    case SQL_BLOB: {
      static const char* const names[] = {"BINARY", "TEXT", "BLR", "ACL", "RANGES", "SUMMARY", "FORMAT"};
      const bool named = SQLSubType() >= 0 && SQLSubType() <= 6;
      if (named && !WithSegment) return std::string("BLOB SUB_TYPE ") + names[SQLSubType()];
      const auto* blob = dynamic_cast<const TIB_ColumnBlob*>(this);
      const int32_t seg = blob ? blob->GetSegLen() : -1;
      const std::string segment = seg < 1 ? "????" : std::to_string(seg);
      if (named) return std::string("BLOB SUB_TYPE ") + names[SQLSubType()] + " SEGMENT SIZE " + segment;
      return "BLOB( " + segment + ", " + std::to_string(SQLSubType()) + " )";
    }
    default: return std::string();
  }
}

std::string TIB_Column::GetSQLTypeSource(bool OnlyType) const {
  const short type = SQLType() & ~1;
  std::string text = SQLTypeText(true);
  // The character set clause when the set is not the connection's (NCHAR
  // names its set itself).
  if (type == SQL_VARYING || type == SQL_BLOB || (type == SQL_TEXT && text.compare(0, 5, "NCHAR") != 0)) {
    const std::string set = NativeCharSet();
    const std::string conn = FRow.Statement().ConnectionCharSet();
    if (!set.empty() && !SameText(set, conn)) text += " CHARACTER SET " + set;
  }
  if (!text.empty() && FRow.RowType() == rtField) {
    const std::string source = GetDefaultSource();
    if (!source.empty()) text += " DEFAULT " + source;
  }
  if (type == SQL_TEXT || type == SQL_VARYING) {
    // Only a collation other than the character set's own.
    const std::string collation = GetCollation();
    TIB_SchemaCache* cache = FRow.Statement().GetSchemaCache();
    const std::string own =
        cache ? Trim(cache->GetSchemaCacheList(sciCharacterSetList).LinkParamValue(NativeCharSet(), "CL"))
              : std::string();
    if (!collation.empty() && !SameText(collation, own)) text += " COLLATE " + collation;
  }
  if (!OnlyType && FFieldNo < 0) text += " /* CLIENT CALCULATED */";
  if (!OnlyType && FRow.RowType() == rtParam) {
    // A procedure's input parameter carries its default from ODS 10 on.
    TIB_Statement* st = HostStatement(FRow);
    TIB_Connection* con = st ? st->GetConnection() : nullptr;
    if (con && con->Connected() && st->StatementType() == stExecProcedure) {
      TIB_ConnectCharacteristics chars;
      con->GetCharacteristics(chars);
      const std::string source = chars.dbODS_Version >= 10 ? GetDefaultSource() : std::string();
      if (!source.empty()) text += " " + source;
    }
  }
  return text;
}

// ---- Text rules -------------------------------------------------------------------------

namespace {

// Characters of a text: code points for UTF-8 columns, else bytes.
bool CountsCodePoints(int charId) { return charId == ZUR_UTF8_ID || charId == ZUR_UNICODE_FSS_ID; }

std::size_t CharCount(const std::string& s, bool codePoints) {
  if (!codePoints) return s.size();
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The first `chars` characters.
std::string CutChars(const std::string& s, std::size_t chars, bool codePoints) {
  if (!codePoints) return s.substr(0, chars);
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n++ == chars) return s.substr(0, i);
  }
  return s;
}

}  // namespace

void TIB_Column::SysApplyTrimming(std::string& Text, int CharID) const {
  ApplyTrimming(Text, CountsCodePoints(CharID));
}

void TIB_Column::SysApplyTrimmingW(std::u16string& Text) const {
  // The same rules on the UTF-8 form, counting characters.
  std::string narrow = zurEncodeW(ZUR_UTF8_ID, Text);
  ApplyTrimming(narrow, true);
  Text = zurDecodeW(ZUR_UTF8_ID, narrow);
}

void TIB_Column::ApplyTrimming(std::string& Text, bool codePoints) const {
  if (Text.empty()) return;
  auto low = [](char c) { return static_cast<unsigned char>(c) < 33; };
  switch (FTrimming) {
    case ctAll:
    case ctAllCheckLen:
      Text.erase(std::remove(Text.begin(), Text.end(), ' '), Text.end());
      break;
    case ctSentence:
    case ctSentenceCheckLen: {
      // Runs of blanks become one blank; two stay after a full stop.
      std::string out;
      const std::string t = Trim(Text);
      for (std::size_t i = 0; i < t.size();) {
        if (t[i] != ' ') {
          out += t[i++];
          continue;
        }
        std::size_t run = 0;
        while (i < t.size() && t[i] == ' ') ++i, ++run;
        out.append(!out.empty() && out.back() == '.' ? std::min<std::size_t>(run, 2) : 1, ' ');
      }
      Text = out;
      break;
    }
    case ctBoth:
    case ctBothCheckLen:
      if (low(Text.front()) || low(Text.back())) Text = Trim(Text);
      break;
    case ctLeft:
    case ctLeftCheckLen:
      if (low(Text.front())) Text = TrimLeft(Text);
      break;
    case ctRight:
    case ctRightCheckLen:
      if (low(Text.back())) Text = TrimRight(Text);
      break;
    default:
      break;
  }
  if (FCharLen <= 0) return;
  const std::size_t found = CharCount(Text, codePoints);
  if (found > static_cast<std::size_t>(FCharLen)) {
    if (FTrimming % 2 == 1)
      throw EIB_StatementError(const_cast<TIB_Column*>(this),
                               Format(E_ColumnTooLong, BestFieldName().c_str(), std::to_string(FCharLen).c_str(),
                                      std::to_string(found).c_str()));
    // A parameter's value goes to the server: never cut here; its setter
    // refuses what does not fit.
    if (FRow.RowType() == rtParam) return;
    Text = CutChars(Text, static_cast<std::size_t>(FCharLen), codePoints);
  } else if (!Text.empty() && static_cast<unsigned char>(Text.back()) < 32 && FTrimming != ctNone &&
             FTrimming != ctNoneCheckLen && FTrimming != ctLeft && FTrimming != ctLeftCheckLen) {
    Text = TrimRight(Text);
  }
}

namespace {

// Character case by one character's upper and lower form.
template <class Str, class Up, class Low>
void ApplyCharCase(Str& Text, TIB_CharCase mode, Up up, Low low) {
  if (Text.empty()) return;
  switch (mode) {
    case ccUpperCase:
      for (auto& c : Text) c = up(c);
      break;
    case ccLowerCase:
      for (auto& c : Text) c = low(c);
      break;
    case ccProperCase: {
      auto previous = Text[0];
      Text[0] = up(Text[0]);
      for (std::size_t i = 1; i < Text.size(); ++i) {
        const auto c = Text[i];
        Text[i] = ConvCharCase(previous, c, ccProperCase);
        previous = c;
      }
      break;
    }
    case ccFirstUpperCase:
      Text[0] = up(Text[0]);
      break;
    default:
      break;
  }
}

}  // namespace

void TIB_Column::SysApplyCharCaseW(std::u16string& Text) const {
  ApplyCharCase(Text, FCharCase, WideUpperChar, WideLowerChar);
}

void TIB_Column::SysApplyCharCase(std::string& Text, int CharID) const {
  // Without a case rule, text counted by bytes stays as it is.
  if (Text.empty() || (FCharCase == ccNormal && !CountsCodePoints(CharID))) return;
  if (CountsCodePoints(CharID)) {
    // UTF-8 text changes case by its characters, never byte by byte.
    std::u16string wide = zurDecodeW(ZUR_UTF8_ID, Text);
    SysApplyCharCaseW(wide);
    Text = zurEncodeW(ZUR_UTF8_ID, wide);
    return;
  }
  ApplyCharCase(Text, FCharCase, AnsiUpperChar, AnsiLowerChar);
}

namespace {

bool IsNativeBoolean(short type) {
  type &= ~1;
  return type == SQL_BOOLEAN || type == SQL_BOOLEAN_IB;
}

}  // namespace

// ---- NULL and raw data ---------------------------------------------------------------

bool TIB_Column::OldIsNull() const {
  if (!FOldColumnInd) return true;
  FRow.SettleBuffers();
  int16_t v;
  std::memcpy(&v, FOldColumnInd, sizeof v);
  return v < 0;
}

const char* TIB_Column::ValueBytes(bool Old) const {
  FRow.SettleBuffers();
  return Old ? FOldColumnInd : FNewColumnInd;
}

void TIB_Column::SetValueBytes(const char* Block) {
  FRow.SettleBuffers();
  if (FNewColumnInd && Block) std::memcpy(FNewColumnInd, Block, static_cast<std::size_t>(DataSize()) + 2);
}

bool TIB_Column::IsModified() const {
  if (!FNewColumnInd || !FOldColumnInd) return false;
  FRow.SettleBuffers();
  return std::memcmp(FNewColumnInd, FOldColumnInd, 2) != 0 ||
         std::memcmp(FNewColumnBuffer, FOldColumnBuffer, static_cast<std::size_t>(DataSize())) != 0;
}

void TIB_Column::CoerceNullable(const char* Tag) {
  if (FRow.RowType() != rtParam || (FPXSQLVAR->sqltype & 1) != 0) return;
  ++FPXSQLVAR->sqltype;
  TIB_RowHost& host = FRow.Statement();
  host.OutputToMonitor(host.FullName() + ": Param " + RelName() + "." + FieldName() + " Coerced Nullable via " + Tag);
}

void TIB_Column::SysSetIsNull(bool Value) {
  if (IsNull() == Value || !FNewColumnInd) return;
  if (!Value) {
    SetNewInd(0);
    return;
  }
  CoerceNullable("SysSetIsNull");
  SetNewInd(-1);
  if (IsVarText(SQLType())) {
    StoreLen(FNewColumnBuffer, 0);
    std::memset(FNewColumnBuffer + 2, FPadChar, static_cast<std::size_t>(SQLLen()));
  } else {
    std::memset(FNewColumnBuffer, FPadChar, static_cast<std::size_t>(DataSize()));
  }
}

void TIB_Column::SetIsNull(bool Value) {
  const bool coerce = Value && FRow.RowType() == rtParam && (FPXSQLVAR->sqltype & 1) == 0;
  if (IsNull() == Value && !coerce) return;
  SysBeforeModify();
  if (IsNull() == Value) CoerceNullable("SysSetIsNull");
  SysSetIsNull(Value);
  if (!Value && FIsBoolean && !IsNativeBoolean(SQLType())) {
    // A stored boolean text reads as one of the two texts again.
    // The write is part of this modification: no protocol of its own.
    const bool state = GetAsBoolean();
    const std::string text = state ? GetBooleanTrue() : GetBooleanFalse();
    if (GetAsString() != text) {
      FInnerWrite = true;
      try {
        SetAsString(text);
      } catch (...) {
        FInnerWrite = false;
        RestoreBeforeModify();
        throw;
      }
      FInnerWrite = false;
    }
  }
  SysAfterModify();
}

std::string TIB_Column::ColData() const {
  if ((FRow.RowType() != rtKey && FRow.RowState() == rsNone) || IsNull()) return std::string();
  FRow.SettleBuffers();
  return std::string(FNewColumnBuffer, static_cast<std::size_t>(DataSize()));
}

void TIB_Column::SetColData(const std::string& AData) {
  const std::size_t size = static_cast<std::size_t>(DataSize());
  if (AData.empty()) {
    SysSetIsNull(true);
  } else if (AData.size() == size) {
    std::memcpy(FNewColumnBuffer, AData.data(), size);
    SetNewInd(0);
  } else if (AData.size() == size + 2) {
    std::memcpy(FNewColumnInd, AData.data(), 2);
    std::memcpy(FNewColumnBuffer, AData.data() + 2, size);
  } else {
    throw EIB_ColumnError(this, E_InvalidColData);
  }
}

std::string TIB_Column::AsRawString() const {
  if (IsNull()) return std::string();
  const short type = SQLBaseType(SQLType());
  if (type == SQL_VARYING || type == SQL_TEXT) {
    // The stored length counts bytes: never more than the area holds.
    std::string_view bytes;
    if (!LoadSQLTextExact(type, static_cast<short>(SQLLen()), FNewColumnBuffer, bytes))
      throw EIB_Error(const_cast<TIB_Column*>(this), E_StringBufferOverrun);
    return std::string(bytes);
  }
  return zurEncodeA(FRow.Statement().ConnectionCharID(), GetAsString());
}

void TIB_Column::SetAsRawString(const std::string& Value) {
  const short type = SQLType() & ~1;
  if (type != SQL_VARYING && type != SQL_TEXT) {
    SetAsString(zurDecodeA(FRow.Statement().ConnectionCharID(), Value));
    return;
  }
  const std::size_t n = FittingTextLength(Value, GetCharID(), false);
  SysBeforeModify();
  const bool null = Value.empty() && FBlankIsNull;
  // A NULL keeps a padded area, as a value's rest is.
  if (null) std::memset(type == SQL_VARYING ? FNewColumnBuffer + 2 : FNewColumnBuffer, PadChar(), SQLLen());
  SysSetIsNull(null);
  if (!null)
    StoreSQLText(type, static_cast<short>(SQLLen()), FNewColumnBuffer, std::string_view(Value).substr(0, n),
                 PadChar());
  SysAfterModify();
}

namespace {

// The characters of a text in a character set; a set of one byte a
// character needs no look.
std::size_t CharacterCount(std::string_view Text, int CharID) {
  if (GetBytesPerChar(CharID) <= 1) return Text.size();
  if (CharID == ZUR_UTF8_ID || CharID == ZUR_UNICODE_FSS_ID)
    return static_cast<std::size_t>(
        std::count_if(Text.begin(), Text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  return zurDecodeW(CharID, Text).size();
}

}  // namespace

std::size_t TIB_Column::FittingTextLength(std::string_view Text, int CharID, bool BlanksMayGo) const {
  const std::size_t room = static_cast<std::size_t>(SQLLen());
  const std::size_t chars = static_cast<std::size_t>(std::max(FCharLen, 0));
  // Every character takes a byte at least: a text no longer than the
  // characters fits (the common case, without a look at the text).
  if (Text.size() <= chars && Text.size() <= room) return Text.size();
  std::size_t used = CharacterCount(Text, CharID);
  if (Text.size() <= room && used <= chars) return Text.size();
  if (BlanksMayGo) {
    const std::size_t end = Text.find_last_not_of(' ') + 1;  // 0 for blanks only
    const std::size_t blanks = Text.size() - end;
    used -= blanks;
    if (end <= room && used <= chars) return end + std::min({blanks, room - end, chars - used});
  }
  throw EIB_Error(const_cast<TIB_Column*>(this), std::string(E_StringTruncation) + " " + BestFieldName());
}

void TIB_Column::LoadFromFile(const std::string&) { throw EIB_Error(E_NotImplementedAtThisLevel); }

void TIB_Column::SaveToFile(const std::string&) const { throw EIB_Error(E_NotImplementedAtThisLevel); }

std::string TIB_Column::SysGetAsString() const { throw EIB_Error(E_NotImplementedAtThisLevel); }

void TIB_Column::SysSetAsString(const std::string&) { throw EIB_Error(E_NotImplementedAtThisLevel); }

std::string TIB_Column::GetAsString() const {
  std::string text = SysGetAsString();
  if (OnGetText) OnGetText(const_cast<TIB_Column&>(*this), text);
  return text;
}

void TIB_Column::SetAsString(const std::string& Value) {
  std::string text = Value;
  if (FSetTextCol && FSetTextCol->OnSetText) FSetTextCol->OnSetText(const_cast<TIB_Column&>(*FSetTextCol), text);
  if (OnSetText) OnSetText(*this, text);
  SysSetAsString(text);
}

std::u16string TIB_Column::DoGetTextW(std::u16string Text) const {
  if (OnGetTextW) OnGetTextW(const_cast<TIB_Column&>(*this), Text);
  return Text;
}

std::u16string TIB_Column::DoSetTextW(std::u16string Text) {
  if (FSetTextCol && FSetTextCol->OnSetTextW) FSetTextCol->OnSetTextW(const_cast<TIB_Column&>(*FSetTextCol), Text);
  if (OnSetTextW) OnSetTextW(*this, Text);
  return Text;
}

bool TIB_Column::EmptyTextClears() const { return IsNullable() || (FRow.RowType() == rtField && FBlankIsNull); }

bool TIB_Column::SetEmptyText(const std::string& Trimmed, const std::function<void()>& StoreZero) {
  if (!Trimmed.empty()) return false;
  if (EmptyTextClears()) SetIsNull(true);
  else StoreZero();
  return true;
}

int32_t TIB_Column::CheckedInteger(long double Value) const {
  // Never the low bits of a wider value.
  if (Value < INT32_MIN || Value > INT32_MAX) throw EIB_Error(const_cast<TIB_Column*>(this), E_ValueOutOfRange);
  return static_cast<int32_t>(Value);
}

// ---- Typed values through the text form ---------------------------------------------

namespace {

std::string XmlEscaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

}  // namespace

std::u16string TIB_Column::GetAsWideString() const { return zurDecodeW(ZUR_UTF8_ID, GetAsString()); }

void TIB_Column::SetAsWideString(const std::u16string& Value) { SetAsString(zurEncodeW(ZUR_UTF8_ID, Value)); }

int32_t TIB_Column::GetAsInteger() const {
  const std::string s = Trim(GetAsString());
  return s.empty() ? 0 : StrToInt(s);
}

void TIB_Column::SetAsInteger(int32_t Value) { SetAsString(std::to_string(Value)); }

int64_t TIB_Column::GetAsInt64() const {
  const std::string s = Trim(GetAsString());
  return s.empty() ? 0 : StrToInt64(s);
}

void TIB_Column::SetAsInt64(int64_t Value) { SetAsString(std::to_string(Value)); }

int16_t TIB_Column::GetAsSmallint() const {
  const std::string s = Trim(GetAsString());
  if (s.empty()) return 0;
  const int32_t v = StrToInt(s);
  if (v < INT16_MIN || v > INT16_MAX) throw EIB_Error(const_cast<TIB_Column*>(this), E_ValueOutOfRange);
  return static_cast<int16_t>(v);
}

void TIB_Column::SetAsSmallint(int16_t Value) { SetAsString(std::to_string(Value)); }

double TIB_Column::GetAsDouble() const {
  const std::string s = AnsiUpperCase(Trim(GetAsString()));
  if (s.empty()) return 0;
  if (s == "NAN") return QuietNaN();
  return StrToFloat(s);
}

void TIB_Column::SetAsDouble(double Value) { SetAsString(std::isnan(Value) ? "NaN" : FloatToStr(Value)); }

float TIB_Column::GetAsFloat() const { return static_cast<float>(GetAsDouble()); }

void TIB_Column::SetAsFloat(float Value) { SetAsDouble(Value); }

long double TIB_Column::GetAsExtended() const {
  switch (SQLType() & ~1) {
    case SQL_DOUBLE: return GetAsDouble();
    case SQL_FLOAT: return GetAsFloat();
    default: return GetAsDouble();
  }
}

void TIB_Column::SetAsExtended(long double Value) { SetAsDouble(static_cast<double>(Value)); }

Currency TIB_Column::GetAsCurrency() const {
  const std::string s = Trim(GetAsString());
  return s.empty() ? Currency() : StrToCurr(s);
}

void TIB_Column::SetAsCurrency(Currency Value) { SetAsString(CurrToStr(Value)); }

TDateTime TIB_Column::GetAsDateTime() const {
  const std::string s = GetAsString();
  return s.empty() ? 0 : StrToDateTime(s);
}

void TIB_Column::SetAsDateTime(TDateTime Value) { SetAsString(DateTimeToStr(Value)); }

TDateTime TIB_Column::GetAsDate() const { return std::trunc(GetAsDateTime()); }

void TIB_Column::SetAsDate(TDateTime Value) { SetAsString(DateTimeToStr(std::trunc(Value))); }

uint32_t TIB_Column::GetAsLongWord() const {
  const std::string s = Trim(GetAsString());
  if (s.empty()) return 0;
  const int64_t v = StrToInt64(s);
  if (v < 0 || v > UINT32_MAX) throw EIB_Error(const_cast<TIB_Column*>(this), E_ValueOutOfRange);
  return static_cast<uint32_t>(v);
}

void TIB_Column::SetAsLongWord(uint32_t Value) { SetAsString(std::to_string(Value)); }

int64_t TIB_Column::GetAsComp() const {
  const std::string s = Trim(GetAsString());
  if (s.empty()) return 0;
  // Whole numbers beyond 2^53 stay exact.
  if (const auto whole = TryStrToInt64(s)) return *whole;
  const long double v = std::nearbyint(static_cast<long double>(StrToFloat(s)));
  if (!(v >= static_cast<long double>(INT64_MIN) && v < -static_cast<long double>(INT64_MIN)))
    throw EIB_Error(const_cast<TIB_Column*>(this), E_ValueOutOfRange);
  return static_cast<int64_t>(v);
}

void TIB_Column::SetAsComp(int64_t Value) { SetAsString(std::to_string(Value)); }

TBcd TIB_Column::GetAsBCD() const {
  if (IsNull()) return TBcd();
  const std::string s = Trim(GetAsString());
  return s.empty() ? TBcd() : StrToBcd(s);
}

void TIB_Column::SetAsBCD(const TBcd& Value) { SetAsString(BcdToStr(Value)); }

std::string TIB_Column::GetAsDateTimeEncodeString() const {
  std::string s = GetAsString();
  if (!s.empty()) EncodeStringToDateTime(s);
  return s;
}

void TIB_Column::SetAsDateTimeEncodeString(const std::string& Value) {
  if (!Value.empty()) EncodeStringToDateTime(Value);
  SetAsString(Value);
}

std::string TIB_Column::GetBooleanTrue() const {
  if (!FBooleanTrue.empty() || !FBooleanFalse.empty()) return FBooleanTrue;
  if (IsNativeBoolean(SQLType())) return "TRUE";
  if (FIsNumeric) return "1";
  if (FIsText) return "T";
  return std::string();
}

std::string TIB_Column::GetBooleanFalse() const {
  if (!FBooleanTrue.empty() || !FBooleanFalse.empty()) return FBooleanFalse;
  if (IsNativeBoolean(SQLType())) return "FALSE";
  if (FIsNumeric) return "0";
  if (FIsText) return "F";
  return std::string();
}

std::string TIB_Column::GetBooleanUnknown() const {
  if (FBooleanUnknown.empty() && IsNativeBoolean(SQLType())) return "UNKNOWN";
  return FBooleanUnknown;
}

bool TIB_Column::SysGetAsBoolean(const std::string& Text) const {
  const std::string t = Trim(Text);
  if (!GetBooleanTrue().empty() && SameText(t, GetBooleanTrue())) return true;
  if (!GetBooleanFalse().empty() && SameText(t, GetBooleanFalse())) return false;
  if (t.empty() || SameText(t, GetBooleanUnknown()) || SameText(t, "UNKNOWN")) return false;
  if (FIsNumeric && t == "0") return false;
  if (FIsNumeric && t == "1") return true;
  throw EIB_Error(const_cast<TIB_Column*>(this), std::string(E_InvalidBooleanString) + " " + t);
}

bool TIB_Column::GetAsBoolean() const {
  if (IsNull()) return false;
  const short type = SQLType() & ~1;
  if (type == SQL_BOOLEAN_IB || type == SQL_BOOLEAN) {
    int16_t v = 0;
    if (type == SQL_BOOLEAN_IB) std::memcpy(&v, NewData(), 2);
    else v = static_cast<uint8_t>(NewData()[0]);
    if (v == 1) return true;
    if (v == 0) return false;
    throw EIB_Error(const_cast<TIB_Column*>(this), E_UnexpectedBooleanValue);
  }
  return SysGetAsBoolean(GetAsString());
}

void TIB_Column::SetAsBoolean(bool Value) { SetAsString(Value ? GetBooleanTrue() : GetBooleanFalse()); }

template <class F>
auto TIB_Column::WithOldBuffer(F&& f) const {
  FRow.SettleBuffers();
  return WithBuffer(FOldColumnInd, FOldColumnBuffer, std::forward<F>(f));
}

template <class F>
auto TIB_Column::WithBuffer(char* Ind, char* Data, F&& f) const {
  auto* self = const_cast<TIB_Column*>(this);
  TScopeGuard restore{[self, ind = FNewColumnInd, data = FNewColumnBuffer] {
    self->FNewColumnInd = ind;
    self->FNewColumnBuffer = data;
  }};
  self->FNewColumnInd = Ind;
  self->FNewColumnBuffer = Data;
  return f();
}

bool TIB_Column::CurIsAbsent() const {
  FRow.GetCurBuffer();
  const TIB_Node* node = FRow.RowNode();
  if (!node || !node->CurRecInfo) return true;
  return node->CurRecInfo->CurRecLoadedGEN > 0 && node->CurRecInfo->CurRecLen == 0;
}

bool TIB_Column::CurIsNull() const {
  if (CurIsAbsent() || !FCurColumnInd) return true;
  int16_t v;
  std::memcpy(&v, FCurColumnInd, sizeof v);
  return v < 0;
}

Variant TIB_Column::CurValue() const {
  if (CurIsAbsent()) return Variant();
  if (CurIsNull()) return Variant::Null();
  return WithBuffer(FCurColumnInd, FCurColumnBuffer, [this] { return GetAsVariant(); });
}

std::string TIB_Column::GetOldAsString() const {
  if (OldIsNull()) return std::string();
  return WithOldBuffer([this] { return GetAsString(); });
}

Variant TIB_Column::GetOldAsVariant() const {
  if (OldIsNull()) return Variant::Null();
  return WithOldBuffer([this] { return GetAsVariant(); });
}

void TIB_Column::Assign(const TIB_Column* Source) {
  if (!Source) {
    Clear();
    return;
  }
  FRow.SetStrictModifyOnlyLevel(FRow.StrictModifyOnlyLevel() + 1);
  TScopeGuard level{[this] { FRow.SetStrictModifyOnlyLevel(FRow.StrictModifyOnlyLevel() - 1); }};
  if (Source->IsNull()) {
    if (IsNotNull()) Clear();
    else CoerceNullable("SysSetIsNull");
    return;
  }
  if (IsNull()) SetIsNull(false);
  const auto isFloat = [](const TIB_Column* c) {
    return dynamic_cast<const TIB_ColumnFloat*>(c) || dynamic_cast<const TIB_ColumnDouble*>(c);
  };
  if (FIsBoolean && Source->IsBoolean()) SetAsBoolean(Source->GetAsBoolean());
  else if (FIsDateTime || GetIsDateOnly() || GetIsTimeOnly()) SetAsDateTime(Source->GetAsDateTime());
  else if (isFloat(this) && isFloat(Source)) SetAsDouble(Source->GetAsDouble());
  else {
    // The source's set-text events apply to the text it hands over.
    FSetTextCol = Source;
    TScopeGuard handOver{[this] { FSetTextCol = nullptr; }};
    const auto narrower = [](const TIB_Column* a, const TIB_Column* b) {
      return a->CharLen() > 0 && a->CharLen() < b->SQLLen();
    };
    if ((FIsText && Source->IsText()) && (narrower(this, Source) || narrower(Source, this)))
      SetAsWideString(Source->GetAsWideString());
    else
      SetAsString(Source->GetAsString());
  }
}

void TIB_Column::SetDisplayFormat(const std::string& Value) {
  if (Value == FDisplayFormat) return;
  FDisplayFormat = Value;
  SysLayoutChanged();
}

std::string TIB_Column::GetEditMask() const {
  if (!FEditMask.empty()) {
    std::string mask;
    for (std::size_t i = 0; i < FEditMask.size(); ++i) {
      const char next = i + 1 < FEditMask.size() ? static_cast<char>(std::tolower(FEditMask[i + 1])) : '\0';
      if (FEditMask[i] == '%' && (next == 'd' || next == 't')) {
        mask += next == 'd' ? FormatSettings().DateSeparator : FormatSettings().TimeSeparator;
        ++i;
      } else {
        mask += FEditMask[i];
      }
    }
    return mask;
  }
  if (!FIsDateTime) return std::string();
  const std::string d(1, FormatSettings().DateSeparator), t(1, FormatSettings().TimeSeparator);
  if (GetIsDateOnly()) {
    // Only for formats made of day, month and year.
    std::string f = AnsiUpperCase(FDateOnlyFmt);
    for (const std::string& part : {"DD" + d, "D" + d, "MM" + d, "M" + d, std::string("YY"), std::string("YY"),
                                   std::string("DD"), std::string("D"), std::string("MM"), std::string("M")}) {
      if (const auto p = f.find(part); p != std::string::npos) f.erase(p, part.size());
    }
    return f.empty() ? "!99" + d + "99" + d + "9999;1; " : std::string();
  }
  if (GetIsTimeOnly()) return "!99" + t + "99" + t + "99;1; ";
  return std::string();
}

std::string TIB_Column::FormatTextWithMask(const std::string& Text) const {
  if (!FDisplayFormat.empty()) return FormatMaskText(FDisplayFormat, Text);
  const std::string mask = GetEditMask();
  return mask.empty() ? Text : FormatMaskText(mask, Text);
}

int TIB_Column::GetIndex() const { return FRow.IndexOfColumn(this); }

void TIB_Column::SetIndex(int Value) { FRow.MoveColumn(this, Value); }

std::string TIB_Column::GetDisplayText() const {
  if (IsNull()) {
    const short type = SQLType() & ~1;
    return type == SQL_BOOLEAN || type == SQL_BOOLEAN_IB ? "UNKNOWN" : std::string();
  }
  if (!FDisplayFormat.empty()) {
    if (FIsNumeric && !FIsBoolean) {
      return IsCurrencyDataType() ? FormatFloat(FDisplayFormat, GetAsCurrency().ToExtended())
                                  : FormatFloat(FDisplayFormat, GetAsExtended());
    }
    if (FIsDateTime) return FormatDateTime(FDisplayFormat, GetAsDateTime());
    return FormatTextWithMask(GetAsString());
  }
  if (!FIsDateTime && !FEditMask.empty()) return FormatTextWithMask(GetAsString());
  if (FIsCurrency && FIsNumeric) {
    const std::string text = FormatFloat("#,##0.00", IsCurrencyDataType() ? GetAsCurrency().ToExtended() : GetAsExtended());
    const std::string& sign = FormatSettings().CurrencyString;
    return sign.empty() ? text : text + " " + sign;
  }
  if (FIsDateTime) {
    const short type = SQLType() & ~1;
    const TDateTime v = GetAsDateTime();
    if (type == SQL_TYPE_DATE || GetIsDateOnly()) return FormatDateTime(FormatSettings().ShortDateFormat, v);
    if (type == SQL_TYPE_TIME || GetIsTimeOnly()) return FormatDateTime(FormatSettings().ShortTimeFormat, v);
    return DateTimeToStr(v);
  }
  return GetAsString();
}

bool TIB_Column::IsCurrencyDataType() const {
  return SQLScale() != 0 && SQLScale() >= -4 && FIsNumeric && !GetIsAttributeSet("NOBCD");
}

Variant TIB_Column::GetAsVariant() const {
  if (FRow.RowState() == rsNone && FRow.RowType() != rtKey) return Variant();
  if (IsNull()) return Variant::Null();
  if (FIsBoolean) return Variant(GetAsBoolean());
  const short type = SQLType() & ~1;
  auto scaledNumber = [&]() {
    return IsCurrencyDataType() ? Variant(GetAsString()) : Variant(GetAsDouble());
  };
  switch (type) {
    case SQL_VARYING:
    case SQL_TEXT: return Variant(GetAsString());
    case SQL_DOUBLE: return Variant(GetAsDouble());
    case SQL_FLOAT: return Variant(static_cast<double>(GetAsFloat()));
    case SQL_LONG: return SQLScale() == 0 ? Variant(GetAsInteger()) : scaledNumber();
    case SQL_SHORT: return SQLScale() == 0 ? Variant(static_cast<int32_t>(GetAsSmallint())) : scaledNumber();
    case SQL_QUAD:
    case SQL_INT64: return SQLScale() == 0 ? Variant(GetAsString()) : scaledNumber();
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIME: return Variant::FromDate(GetAsDateTime());
    case SQL_TYPE_DATE: return Variant::FromDate(GetAsDate());
    case SQL_BOOLEAN:
    case SQL_BOOLEAN_IB: return Variant(GetAsBoolean());
    case SQL_BLOB: return SQLSubType() == isc_blob_text ? Variant(GetAsString()) : Variant::FromBytes(AsRawString());
    default: throw EIB_Error(const_cast<TIB_Column*>(this), Format(E_UnsupportedColumnType, SQLType()));
  }
}

void TIB_Column::SetAsVariant(const Variant& Value) {
  if (Value.IsEmptyOrNull()) {
    if (!IsNull()) SetIsNull(true);
    return;
  }
  const bool wasNull = IsNull();
  SysSetIsNull(false);  // no events: the value below decides
  bool written = false;
  try {
    SysSetAsVariant(Value, written);
  } catch (...) {
    if (wasNull && !written) SetNewInd(-1);
    throw;
  }
  // A NULL column that held the same stale bytes still changes.
  if (wasNull && !written) {
    SetNewInd(-1);
    SetIsNull(false);
  }
}

void TIB_Column::SysSetAsVariant(const Variant& Value, bool& written) {
  auto put = [&](bool differs, const std::function<void()>& set) {
    if (differs) {
      set();
      written = true;
    }
  };
  const short type = SQLType() & ~1;
  const std::string current = GetAsString();
  switch (Value.kind()) {
    case Variant::Kind::Bytes:
      if (!FIsBlob || SQLSubType() == isc_blob_text)
        throw EIB_Error(this, "Unsupported conversion");
      put(AsRawString() != Value.AsText(), [&] { dynamic_cast<TIB_ColumnBlob&>(*this).SetAsRawString(Value.AsText()); });
      break;
    case Variant::Kind::Text:
      put(current != Value.AsText(), [&] { SetAsString(Value.AsText()); });
      break;
    case Variant::Kind::Boolean:
      if (FIsBoolean) put(GetAsBoolean() != Value.AsBool(), [&] { SetAsBoolean(Value.AsBool()); });
      else {
        const std::string text = Value.AsBool() ? GetBooleanTrue() : GetBooleanFalse();
        put(current != text, [&] { SetAsString(text); });
      }
      break;
    default: {
      const bool isDate = Value.kind() == Variant::Kind::Date;
      const double d = Value.kind() == Variant::Kind::Double || isDate ? Value.AsDouble()
                                                                       : static_cast<double>(Value.AsInt());
      switch (type) {
        case SQL_VARYING:
        case SQL_TEXT:
        case SQL_BLOB: {
          if (type == SQL_BLOB && SQLSubType() != isc_blob_text) throw EIB_Error(this, "Unsupported conversion");
          const std::string text = isDate ? DateTimeToStr(d)
                                   : Value.kind() == Variant::Kind::Double ? FloatToStr(d)
                                                                           : std::to_string(Value.AsInt());
          put(current != text, [&] { SetAsString(text); });
          break;
        }
        case SQL_DOUBLE:
        case SQL_FLOAT: {
          const double now = GetAsDouble();
          const bool same = (std::isnan(now) && std::isnan(d)) || now == d;
          put(!same, [&] { SetAsDouble(d); });
          break;
        }
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64:
        case SQL_QUAD:
          if (SQLScale() != 0 || Value.kind() == Variant::Kind::Double) {
            put(GetAsDouble() != d, [&] { SetAsDouble(d); });
          } else {
            put(GetAsInt64() != Value.AsInt(), [&] { SetAsInt64(Value.AsInt()); });
          }
          break;
        case SQL_TIMESTAMP: put(GetAsDateTime() != d, [&] { SetAsDateTime(d); }); break;
        case SQL_TYPE_TIME: {
          const double t = d - std::floor(d);
          put(GetAsDateTime() != t, [&] { SetAsDateTime(t); });
          break;
        }
        case SQL_TYPE_DATE: put(GetAsDate() != std::trunc(d), [&] { SetAsDate(d); }); break;
        case SQL_BOOLEAN:
        case SQL_BOOLEAN_IB: {
          const bool b = d != 0;
          put(GetAsBoolean() != b, [&] { SetAsBoolean(b); });
          break;
        }
        default: throw EIB_Error(this, Format(E_UnsupportedColumnType, SQLType()));
      }
    }
  }
}

std::string TIB_Column::AsXML() const {
  const std::string tag = XmlEscaped(AnsiLowerCase(FieldName()));
  return "<" + tag + ">\r\n" + XmlEscaped(GetAsString()) + "\r\n</" + tag + ">\r\n";
}

// ---- Modification protocol --------------------------------------------------------------

void TIB_Column::SysBeforeModify() {
  // The old buffer must hold the row as fetched before the new one changes.
  FRow.SettleBuffers();
  const std::size_t size = static_cast<std::size_t>(DataSize()) + 2;
  if (FInnerWrite) return;
  if (FValidateBuffer.size() != size) FValidateBuffer.assign(size, '\0');
  if (!FValidating && FNewColumnInd) std::memcpy(FValidateBuffer.data(), FNewColumnInd, size);
}

void TIB_Column::StoreBytes(const void* Data, std::size_t Size) {
  SysBeforeModify();
  SysSetIsNull(false);
  std::memcpy(NewData(), Data, Size);
  SysAfterModify();
}

void TIB_Column::SysAfterModify() {
  if (FInnerWrite) return;
  if (!FValidating) {
    FValidating = true;
    try {
      if (OnValidate) OnValidate(*this);
      FRow.Statement().DoValidateField(FRow, *this);
    } catch (...) {
      // A rejected value must not stay in the buffer to be posted later.
      RestoreBeforeModify();
      FValidating = false;
      throw;
    }
    FValidating = false;
  }
  const bool changed = SysInternalChanged();
  if (!changed && FRow.StrictModifyOnlyLevel() != 0) {
    FBound = !IsNull();
    return;
  }
  const bool calcNow = FFieldNo < 0 && FRow.CalculatingFields();
  // A dataset that is not editing may reload the buffers when it starts
  // editing below: the new value is kept aside and put back afterwards.
  const std::size_t size = static_cast<std::size_t>(DataSize()) + 2;
  if (!calcNow && FNewColumnInd && FRow.Statement().PreservesColumnEdits()) {
    FPreserveBuffer.assign(FNewColumnInd, FNewColumnInd + size);
  }
  if (OnBeforeModify) OnBeforeModify(*this);
  if (!calcNow) {
    try {
      FRow.SysBeforeColumnModify(this);
    } catch (...) {
      // A refused write (a read-only dataset or column) leaves no trace.
      FPreserveBuffer.clear();
      RestoreBeforeModify();
      throw;
    }
  }
  if (!FPreserveBuffer.empty()) {
    if (FNewColumnInd) std::memcpy(FNewColumnInd, FPreserveBuffer.data(), std::min(size, FPreserveBuffer.size()));
    FPreserveBuffer.clear();
  }
  if (!FIsArray) FRow.SysAfterColumnModify(this);
  FBound = !IsNull();
  if (changed && OnAfterModify) OnAfterModify(*this);
}

void TIB_Column::RestoreBeforeModify() {
  if (FNewColumnInd && FValidateBuffer.size() == static_cast<std::size_t>(DataSize()) + 2)
    std::memcpy(FNewColumnInd, FValidateBuffer.data(), FValidateBuffer.size());
}

int TIB_Column::GetCharID() const {
  switch (SQLType() & ~1) {
    case SQL_TEXT:
    case SQL_VARYING:
      return SQLSubType() & 0xFF;
    case SQL_BLOB:
      return SQLSubType() == isc_blob_text ? FRow.Statement().ConnectionCharID() : -1;
    default:
      return -1;
  }
}

bool TIB_Column::SysInternalChanged() const {
  if (FValidateBuffer.empty() || !FNewColumnInd) return true;
  std::size_t n = static_cast<std::size_t>(DataSize()) + 2;
  if (IsNull()) n = 2;
  else if (IsVarText(SQLType())) n = std::min<std::size_t>(n, 4u + LoadLen(FNewColumnBuffer));
  return std::memcmp(FValidateBuffer.data(), FNewColumnInd, n) != 0;
}
}  // namespace lumbro
