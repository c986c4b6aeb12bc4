// A column's schema facts: keys, defaults, domain, collation, coding, character set and the SQL
// text of its type.
#include "db/statement/IB_Column.h"

#include <string>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Parse.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_SchemaCache.h"
#include "db/statement/IB_ColumnShared.h"
#include "db/statement/IB_Row.h"
#include "db/statement/IB_Statement.h"
#include "rtl/rtlStringList.h"
#include "rtl/rtlText.h"

namespace lumbro {

using namespace column_detail;

// Answers one schema question per flag and remembers it in FColInfoValid/FColInfo, so each flag
// hits the schema cache once. Defaults are keyed "REL.COL" and the other lists "COL,REL". For
// example, column ID of ORDERS is looked up as "ORDERS.ID" for defaults and as "ID,ORDERS" for
// keys and computed columns.
bool TIB_Column::CheckInfoValid(TIB_ColumnInfoValidFlag Flag) const {
  if (FColInfoValid[Flag]) return FColInfo[Flag];
  TIB_SchemaCache* cache = FRow.Statement().GetSchemaCache();
  const std::string col = SQLName(), rel = RelName();
  // This false is not remembered, so a later call tries again once a cache and both names are
  // there.
  if (!cache || col.empty() || rel.empty()) return false;
  // Indexed by the flag itself, so the entries must follow the order of the flag values.
  static constexpr TIB_SchemaCacheItems lists[civCount] = {sciPrimaryKeys, sciUniqueKeys, sciForeignKeys, sciDefaults,
                                                           sciComputed};
  const std::string key = Flag == civDefaults ? rel + "." + col : col + "," + rel;
  const TIB_StringList& list = cache->GetSchemaCacheList(lists[Flag]);
  // A match by either lookup counts as found.
  bool found = list.LinkIndex(key) >= 0 || list.IndexOf(key) >= 0;
  // The primary keys come one line per relation: "COL1,COL2=REL".
  for (int i = 0; !found && Flag == civPrimaryKeys && i < list.Count(); ++i) {
    // For example, the line "ID,CODE=ORDERS" for column CODE of ORDERS: the value matches the
    // relation, and the name splits into ID and CODE, which contains CODE.
    if (list.IndexValues(i) != rel) continue;
    TStringList cols;
    cols.SetCommaText(list.IndexNames(i));
    found = cols.IndexOf(col) >= 0;
  }
  // Only a completed lookup is stored; both the true and the false result stick for the life of
  // the column.
  FColInfo[Flag] = found;
  FColInfoValid[Flag] = true;
  return FColInfo[Flag];
}

// Client-calculated and computed columns never count as primary keys, even when the schema lists
// their name.
bool TIB_Column::GetIsPrimary() const { return !GetIsCalculated() && !GetComputed() && CheckInfoValid(civPrimaryKeys); }

bool TIB_Column::GetIsAlternate() const { return !GetIsCalculated() && !GetComputed() && CheckInfoValid(civUniqueKeys); }

// Unlike the primary, unique and defaulted tests, a computed column can still be foreign.
bool TIB_Column::GetIsForeign() const { return !GetIsCalculated() && CheckInfoValid(civForeignKeys); }

// Uses the raw schema answers, with no exclusion for calculated or computed columns.
bool TIB_Column::GetIsIndexField() const {
  return CheckInfoValid(civPrimaryKeys) || CheckInfoValid(civUniqueKeys) || CheckInfoValid(civForeignKeys);
}

bool TIB_Column::GetIsDefaulted() const { return !GetIsCalculated() && !GetComputed() && CheckInfoValid(civDefaults); }

bool TIB_Column::GetComputed() const {
  // On a field row, the COMPUTED attribute wins over the schema, and the schema is not consulted.
  if (FRow.RowType() == rtField && GetIsAttributeSet("COMPUTED")) return true;
  if (GetIsCalculated()) return false;
  return CheckInfoValid(civComputed);
}

bool TIB_Column::GetRequired() const {
  // A nullable or client-calculated column is required only when marked REQUIRED; a NOT NULL
  // column is required unless marked NOTREQUIRED.
  if (IsNullable() || GetIsCalculated()) return GetIsAttributeSet("REQUIRED");
  return !GetIsAttributeSet("NOTREQUIRED");
}

bool TIB_Column::GetReadOnly() const {
  // Any one of the three sources makes the column read-only.
  return FReadOnly || FNotInForUpdate || FRow.Statement().GetColumnIsReadOnly(*this);
}

bool TIB_Column::GetControlsReadOnly() const {
  return FForceControlsReadOnly || FRow.Statement().GetControlIsReadOnly(*this);
}

std::string TIB_Column::GetDefaultSource() const {
  // "--" means not yet looked up; any other value, including an empty one, is the remembered
  // answer.
  if (FDefaultSource != "--") return FDefaultSource;
  TIB_SchemaCache* cache = FRow.Statement().GetSchemaCache();
  // Without a cache nothing is stored, so the lookup runs again later.
  if (!cache) return std::string();
  std::string source;
  if (FRow.RowType() == rtParam) {
    // Only a procedure's parameter (named after its procedure) has one; its
    // SQL name is the parameter's name in the database.
    if (!RelName().empty()) {
      TIB_StringList attr;
      // A parameter without an SQL name is looked up by its field name.
      cache->GetProcParamAttr(RelName(), SQLName().empty() ? FieldName() : SQLName(), attr);
      source = attr.LinkValues("DEFAULT_SOURCE");
    }
  } else if (!RelName().empty() && !SQLName().empty()) {
    // The defaults list is keyed "REL.COL", and the text is its DV parameter.
    source = cache->GetSchemaCacheList(sciDefaults).LinkParamValue(RelName() + "." + SQLName(), "DV");
  }
  FDefaultSource = source;
  return FDefaultSource;
}

std::string TIB_Column::GetDomainName() const {
  // While the lookup is held, the current name is returned unchanged and nothing is fetched.
  if (FDomainLoaded || FDomainLookupHeld) return FDomainName;
  const std::string field = FieldName();
  // Parameter rows, calculated columns and names starting with "RDB$" return whatever the name
  // already holds, without marking it as loaded.
  if (FRow.RowType() != rtField || GetIsCalculated() || field.compare(0, 4, "RDB$") == 0) return FDomainName;
  FDomainName = FRow.Statement().GetDomainName(RelName(), SQLName());
  FDomainLoaded = true;
  return FDomainName;
}

void TIB_Column::FocusControl() {
  // Only a row whose host is a statement can forward the focus request.
  if (TIB_Statement* st = HostStatement(FRow)) st->ProcessLinkEvent(setFocusControl, this);
}

std::string TIB_Column::GetCollation() const {
  // Clearing bit 0 drops the NULL flag, so nullable and NOT NULL types compare alike.
  const short type = SQLType() & ~1;
  if (type != SQL_TEXT && type != SQL_VARYING) return std::string();
  TIB_SchemaCache* cache = FRow.Statement().GetSchemaCache();
  if (!cache) return std::string();
  // The sub-type packs the set id in its low byte and the collation id in its high byte. For
  // example, 0x0304 gives the key "4.3".
  const std::string key = std::to_string(SQLSubType() & 0xFF) + "." + std::to_string((SQLSubType() >> 8) & 0xFF);
  return Trim(cache->GetSchemaCacheList(sciCollationList).LinkParamValue(key, "CL"));
}

void TIB_Column::GetColumnCodingInfo(std::string& EncodingName, std::string& EncodingKey) const {
  EncodingName.clear();
  EncodingKey.clear();
  std::string value;
  // No coding entry leaves both outputs empty.
  if (!FRow.Statement().GetColumnCodingEntry(RelName() + "." + SQLName(), value)) return;
  if (Trim(value).empty()) {
    EncodingName = "<default>";
    return;
  }
  // The position is 1-based, so substr(0, comma - 1) takes the text before the comma and
  // substr(comma) takes the text after it. For example, "ROT , K1" gives the name "ROT" and the
  // key "K1".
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
  // The column only picks the key; the statement does the coding itself.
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
    // A BT that is missing or not positive falls back to the layer's bytes-per-character for the
    // id.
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

// Fills the four FNative* fields by the first source that applies: the schema's per-column list
// keyed "REL.COL"; the descriptor for text; the connection for a text blob. Other types leave the
// fields as they were.
void TIB_Column::GetCharSetFromSchema() const {
  if (FNativeCharLoaded) return;
  // Without a schema cache (no connection) only the descriptor speaks; the
  // lookup runs again once a cache is there.
  TIB_SchemaCache* cache = FRow.Statement().GetSchemaCache();
  // Set before the lookup, so a run with a cache is final even when the column is not listed.
  FNativeCharLoaded = cache != nullptr;
  const short type = SQLType() & ~1;
  const bool isText = type == SQL_TEXT || type == SQL_VARYING;
  const TIB_StringList* sets = cache ? &cache->GetSchemaCacheList(sciCharacterSetList) : nullptr;
  auto lengthInChars = [&](int bytesPerChar) {
    // A byte length that divides evenly gives characters, for example 40 bytes at 4 per character
    // gives 10. Otherwise the byte length stays, for example 10 at 4 stays 10.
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
      // The name is tried as written first, then upper-cased. For example, "name" becomes "NAME"
      // when "REL.name" is not listed.
      if (list.LinkIndex(rel + "." + col) < 0) col = AnsiUpperCase(col);
    }
    const std::string key = rel + "." + col;
    if (!rel.empty() && !col.empty() && list.LinkIndex(key) >= 0) {
      auto number = [&](const char* param, int fallback) {
        const auto v = TryStrToInt64(Trim(list.LinkParamValue(key, param)));
        // A missing or non-numeric parameter yields the fallback.
        return v ? static_cast<int>(*v) : fallback;
      };
      FNativeCharID = number("CS", -1);
      FNativeCollateID = number("CO", 0);
      std::string name;
      int bytesPerChar = 1;
      // An id that neither the set list nor the table knows leaves the set name empty.
      if (!CharSetOfId(sets, FNativeCharID, name, bytesPerChar)) name.clear();
      FNativeCharSet = name;
      FNativeCharLen = 0;
      if (isText) {
        FNativeCharLen = number("CL", 0);
        // A CL below 1 is derived from the byte length and the set's width.
        if (FNativeCharLen < 1) FNativeCharLen = lengthInChars(bytesPerChar);
      }
      // Non-text listed columns keep a character length of 0.
      return;
    }
  }
  if (isText) {
    // Not listed: the descriptor's set (low byte) and collation (high byte).
    if (SQLName() == "RDB$DB_KEY") {
      // The DB_KEY holds raw bytes, so one character is one byte.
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
      // An id that no source knows is treated as NONE at one byte per character.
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
      // A connection set given by name brings its id from the statement. Otherwise the database
      // default set is mapped to an id through the cache.
      if (!set.empty()) {
        id = FRow.Statement().ConnectionCharID();
      } else if (cache) {
        set = con->GetDefaultCharSet();
        id = set.empty() ? 0 : cache->GetCharIDFromCharSet(set);
      }
    }
    // With no connection or no set, the blob is NONE with id 0.
    if (set.empty()) set = "NONE";
    FNativeCharSet = set;
    FNativeCharID = id;
    FNativeCollateID = 0;
    const int bytes = GetBytesPerChar(id);
    FNativeCharLen = lengthInChars(bytes);
  }
}

int TIB_Column::GetNativeCharID() const {
  // Each getter loads lazily. Without a cache the fields come from the descriptor again on every
  // call.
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
  // The scale is stored negative, so an SQLScale of -2 gives "2": an INTEGER then reads "DECIMAL(
  // 9, 2 )".
  const int scale = -SQLScale();
  const std::string s = std::to_string(scale);
  auto scaled = [&](const char* plain, const std::string& withScale) { return scale == 0 ? std::string(plain) : withScale; };
  // The length is in characters when the character length is known, else in bytes.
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
      // Sub-type 1 gives NUMERIC and any other scaled value gives DECIMAL. Only sub-type 0 with no
      // scale is a plain BIGINT.
      if (scale == 0 && SQLSubType() == 0) return "BIGINT";
      return (SQLSubType() == 1 ? "NUMERIC( 18, " : "DECIMAL( 18, ") + s + " )";
    // Below dialect 3, the timestamp type is spelled DATE.
    case SQL_TIMESTAMP: return FRow.Statement().ConnectionSQLDialect() < 3 ? "DATE" : "TIMESTAMP";
    case SQL_TYPE_TIME: return "TIME";
    case SQL_TYPE_DATE: return "DATE";
    case SQL_BOOLEAN:
    case SQL_BOOLEAN_IB: return "BOOLEAN";
    case SQL_BLOB: {
      static const char* const names[] = {"BINARY", "TEXT", "BLR", "ACL", "RANGES", "SUMMARY", "FORMAT"};
      // Sub-types 0 to 6 have names. Any other, for example -1 with segment 80, gives "BLOB( 80,
      // -1 )" even without WithSegment.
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

// Builds a declaration in this order: the type with its segment, a CHARACTER SET unlike the
// connection's, a DEFAULT for field rows, a COLLATE, a client-calculated marker and a procedure
// parameter's default source. OnlyType drops the last two.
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
    // The set's own collation is the CL parameter of its entry in the character-set list. Without
    // a cache it is empty, so any collation is written.
    const std::string own =
        cache ? Trim(cache->GetSchemaCacheList(sciCharacterSetList).LinkParamValue(NativeCharSet(), "CL"))
              : std::string();
    if (!collation.empty() && !SameText(collation, own)) text += " COLLATE " + collation;
  }
  // A negative field number gets the client-calculated marker.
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

}  // namespace lumbro
