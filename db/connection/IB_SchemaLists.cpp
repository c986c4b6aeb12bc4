// The schema lists of the cache, each one query on the system tables run on the
// statement core (TIB_RawSchemaQuery), and the cache's fill by item.
#include "db/connection/IB_SchemaLists.h"

#include <functional>
#include <optional>

#include "db/client/IB_Parse.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_SchemaCache.h"
#include "db/connection/IB_SchemaRawQuery.h"
#include "db/connection/IB_Transaction.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// A relation or procedure name as a string literal of the system tables.
std::string NameLit(TIB_Connection& Cn, const std::string& Name) {
  std::string n = Trim(Name);
  const bool quoted = n.size() >= 2 && n.front() == '"' && n.back() == '"';
  // Dialects below 3 upper-case every name. Dialect 3 keeps the case of a double-quoted name, so
  // "MyTab" keeps its mixed case while mytab becomes MYTAB.
  if (Cn.SQLDialect() < 3 || !quoted) n = AnsiUpperCase(n);
  return cvLitCriteria(stLitCriteria(n, '"', true), '\'');
}

// Column i as text (trimmed; "" for NULL).
std::string Col(TIB_RawSchemaQuery& c, int i) { return c.Column(i); }

// Trailing blanks are dropped before mkVarIdent writes the name the way the connection writes
// identifiers.
std::string Ident(TIB_Connection& Cn, const std::string& s) { return Cn.mkVarIdent(TrimRight(s)); }

std::string UserFlag(const std::string& alias) {
  const std::string a = alias.empty() ? "" : alias + ".";
  // A NULL flag counts as user-defined. UserFlag("R") gives "( R.RDB$SYSTEM_FLAG <> 1 OR
  // R.RDB$SYSTEM_FLAG IS NULL )", and an empty alias leaves the columns bare.
  return "( " + a + "RDB$SYSTEM_FLAG <> 1 OR " + a + "RDB$SYSTEM_FLAG IS NULL )";
}

// "  AND NOT A.COL STARTING WITH 'RDB$'" and the MON$ one.
std::string NotSystemNames(const std::string& column) {
  // Both parts begin with a line break and AND, so they must follow an existing WHERE condition.
  return "\r\n  AND NOT " + column + " STARTING WITH 'RDB$'\r\n  AND " + column + " NOT STARTING WITH 'MON$'";
}

// Runs one query: rows go to onRow; the list is cleared first. A
// connection that is not connected is connected first.
void RunCursor(TIB_Connection* Cn, TIB_Transaction* Tr, const std::string& Topic, const std::string& SQL,
               TStringList& List, const std::function<void(TIB_RawSchemaQuery&)>& onRow) {
  TUpdateGuard guard(List);
  List.Clear();
  if (!Cn) return;
  Cn->CheckSession(true);
  // Unlike RunRawSchemaQuery alone, a disconnected connection is connected here instead of giving
  // an empty list.
  if (!Cn->Connected()) Cn->Connect();
  // Cursor names start with "zur_Schema" plus the topic. A missing table raises, the statement
  // handle is cached, and text columns have no length limit.
  RunRawSchemaQuery(Cn, Tr, List, SQL, "zur_Schema" + Topic + "_", false, onRow, true, 0);
}

// Lines "NAME" of a one-column query.
void RunNames(TIB_Connection* Cn, TIB_Transaction* Tr, const std::string& Topic, const std::string& SQL,
              TStringList& List) {
  RunCursor(Cn, Tr, Topic, SQL, List, [&](TIB_RawSchemaQuery& c) { List.Add(Ident(*Cn, Col(c, 0))); });
}

// Lines "A,B" (by relation) or "A" of a two-column query.
void RunNamesBy(TIB_Connection* Cn, TIB_Transaction* Tr, const std::string& Topic, const std::string& SQL,
                bool withRelation, TStringList& List) {
  RunCursor(Cn, Tr, Topic, SQL, List, [&](TIB_RawSchemaQuery& c) {
    std::string line = Ident(*Cn, Col(c, 0));
    // With withRelation the line is "A,B"; without it, only column 0, such as an index name.
    if (withRelation) line += "," + Ident(*Cn, Col(c, 1));
    List.Add(line);
  });
}

// Lines of a (owner, member) query in the three forms of SchemaFieldNames.
void RunMembers(TIB_Connection* Cn, TIB_Transaction* Tr, const std::string& Topic, const std::string& SQL,
                const std::string& Owner, const std::string& ByMarker, TStringList& List) {
  // Owner chooses the form. The marker gives one "OWNER=M1,M2" line per owner, an empty owner
  // gives "OWNER.MEMBER" per row, and any other name gives just "MEMBER".
  const bool byOwner = SameText(Owner, ByMarker);
  const bool all = Owner.empty();
  std::string last;
  RunCursor(Cn, Tr, Topic, SQL, List, [&](TIB_RawSchemaQuery& c) {
    const std::string owner = Ident(*Cn, Col(c, 0));
    const std::string member = Ident(*Cn, Col(c, 1));
    if (byOwner) {
      // Merging needs rows ordered by owner: rows (T1,A), (T1,B), (T2,C) give "T1=A,B" and "T2=C".
      if (List.Count() > 0 && owner == last)
        List.SetStrings(List.Count() - 1, List.Strings(List.Count() - 1) + "," + member);
      else
        List.Add(owner + "=" + member);
      last = owner;
    } else if (all) {
      List.Add(owner + "." + member);
    } else {
      List.Add(member);
    }
  });
}

}  // namespace

void SchemaDomainNames(TIB_Connection* Cn, TIB_Transaction* Tr, bool System, TStringList& Names) {
  std::string sql = "SELECT RDB$FIELD_NAME\r\nFROM RDB$FIELDS";
  // With System the list holds every domain; otherwise system-flagged domains and RDB$ and MON$
  // names are left out.
  if (!System) sql += "\r\nWHERE " + UserFlag("") + NotSystemNames("RDB$FIELD_NAME");
  RunNames(Cn, Tr, "DomainNames", sql + "\r\nORDER BY 1", Names);
}

void SchemaFieldDomains(TIB_Connection* Cn, TIB_Transaction* Tr, TStringList& Names) {
  const std::string sql = "SELECT RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME, RF.RDB$FIELD_SOURCE\r\n"
                          "FROM RDB$RELATION_FIELDS RF\r\n"
                          "WHERE " + UserFlag("RF") + NotSystemNames("RF.RDB$RELATION_NAME") +
                          NotSystemNames("RF.RDB$FIELD_SOURCE") + "\r\nORDER BY 1, 2";
  RunCursor(Cn, Tr, "FieldDomains", sql, Names, [&](TIB_RawSchemaQuery& c) {
    // One "REL.FIELD=DOMAIN" line per user column.
    Names.Add(Ident(*Cn, Col(c, 0)) + "." + Ident(*Cn, Col(c, 1)) + "=" + Ident(*Cn, Col(c, 2)));
  });
}

void SchemaProcParamDomains(TIB_Connection* Cn, TIB_Transaction* Tr, TStringList& Names) {
  const std::string sql = "SELECT PP.RDB$PROCEDURE_NAME, PP.RDB$PARAMETER_NAME, PP.RDB$FIELD_SOURCE\r\n"
                          "FROM RDB$PROCEDURE_PARAMETERS PP\r\n"
                          "WHERE " + UserFlag("PP") + NotSystemNames("PP.RDB$PROCEDURE_NAME") +
                          NotSystemNames("PP.RDB$FIELD_SOURCE") + "\r\nORDER BY 1, 2";
  RunCursor(Cn, Tr, "ProcParamDomains", sql, Names, [&](TIB_RawSchemaQuery& c) {
    // One "PROC.PARAM=DOMAIN" line per parameter of a user procedure.
    Names.Add(Ident(*Cn, Col(c, 0)) + "." + Ident(*Cn, Col(c, 1)) + "=" + Ident(*Cn, Col(c, 2)));
  });
}

void SchemaGeneratorNames(TIB_Connection* Cn, TIB_Transaction* Tr, bool System, TStringList& Names) {
  std::string sql = "SELECT RDB$GENERATOR_NAME\r\nFROM RDB$GENERATORS";
  if (!System) sql += "\r\nWHERE " + UserFlag("") + NotSystemNames("RDB$GENERATOR_NAME");
  RunNames(Cn, Tr, "GeneratorNames", sql + "\r\nORDER BY 1", Names);
}

void SchemaRelationNames(TIB_Connection* Cn, TIB_Transaction* Tr, bool System, bool Tables, bool Views,
                         TStringList& Names) {
  std::string sql = "SELECT R.RDB$RELATION_NAME\r\nFROM RDB$RELATIONS R\r\n";
  // Asking for neither tables nor views still runs a query, but one that matches no row.
  if (!Tables && !Views) {
    sql += "WHERE 0 = 1";
  } else {
    // WHERE 1 = 1 lets the view filters below append with AND; asking for both tables and views
    // adds neither filter.
    sql += System ? "WHERE 1 = 1" : "WHERE " + UserFlag("R") + NotSystemNames("R.RDB$RELATION_NAME");
    const std::string isView =
        "EXISTS ( SELECT 1 FROM RDB$VIEW_RELATIONS V WHERE V.RDB$VIEW_NAME = R.RDB$RELATION_NAME )";
    if (Tables && !Views) sql += "\r\n  AND NOT " + isView;
    if (Views && !Tables) sql += "\r\n  AND " + isView;
  }
  RunNames(Cn, Tr, "RelationNames", sql + "\r\nORDER BY 1", Names);
}

void SchemaRelationsByID(TIB_Connection* Cn, TIB_Transaction* Tr, bool Views, TStringList& Names) {
  std::string sql = "SELECT cast( R.RDB$RELATION_ID as varchar( 33 )) || '=', R.RDB$RELATION_NAME\r\n"
                    "FROM RDB$RELATIONS R";
  // Without Views, relations named in RDB$VIEW_RELATIONS are dropped; no system filter applies in
  // this list.
  if (!Views)
    sql += "\r\nWHERE NOT EXISTS ( SELECT 1 FROM RDB$VIEW_RELATIONS V WHERE V.RDB$VIEW_NAME = R.RDB$RELATION_NAME )";
  RunCursor(
      Cn, Tr, "RelationsByID", sql + "\r\nORDER BY R.RDB$RELATION_ID", Names,
      [&](TIB_RawSchemaQuery& c) { Names.Add(Trim(Col(c, 0)) + Ident(*Cn, Col(c, 1))); });
}

void SchemaProcedureInfo(TIB_Connection* Cn, TIB_Transaction* Tr, TStringList& Names) {
  const std::string sql = "SELECT RDB$PROCEDURE_NAME\r\nFROM RDB$PROCEDURES\r\nWHERE " + UserFlag("") +
                          NotSystemNames("RDB$PROCEDURE_NAME") + "\r\nORDER BY 1";
  RunNames(Cn, Tr, "ProcedureInfo", sql, Names);
}

void SchemaFieldNames(TIB_Connection* Cn, TIB_Transaction* Tr, TStringList& Names, const std::string& RelationName) {
  // A null connection only clears the list; this form returns the void result of Clear.
  if (!Cn) return Names.Clear();
  const std::string rel = Trim(RelationName);
  std::string sql = "SELECT RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME\r\nFROM RDB$RELATION_FIELDS RF\r\n";
  // An empty name or "<BY TABLE>" lists all user relations; any other name is matched as a literal
  // built by NameLit.
  if (rel.empty() || SameText(rel, "<BY TABLE>"))
    sql += "WHERE " + UserFlag("RF") + NotSystemNames("RF.RDB$RELATION_NAME");
  else
    sql += "WHERE RF.RDB$RELATION_NAME = " + NameLit(*Cn, rel);
  // Ordering by relation and then field position keeps each relation's rows together, which the
  // merge in RunMembers needs, and lists fields in column order.
  sql += "\r\nORDER BY RF.RDB$RELATION_NAME, RF.RDB$FIELD_POSITION";
  RunMembers(Cn, Tr, "FieldNames", sql, rel, "<BY TABLE>", Names);
}

void SchemaStoredProcParamNames(TIB_Connection* Cn, TIB_Transaction* Tr, TStringList& Names,
                                const std::string& StoredProcName) {
  if (!Cn) return Names.Clear();
  const std::string proc = Trim(StoredProcName);
  std::string sql = "SELECT PP.RDB$PROCEDURE_NAME, PP.RDB$PARAMETER_NAME\r\nFROM RDB$PROCEDURE_PARAMETERS PP\r\n";
  // Works as SchemaFieldNames does, with "<BY STOREDPROC>" as the marker.
  if (proc.empty() || SameText(proc, "<BY STOREDPROC>"))
    sql += "WHERE " + UserFlag("PP") + NotSystemNames("PP.RDB$PROCEDURE_NAME");
  else
    sql += "WHERE PP.RDB$PROCEDURE_NAME = " + NameLit(*Cn, proc);
  // Within each procedure, parameters are grouped by parameter type before their number.
  sql += "\r\nORDER BY PP.RDB$PROCEDURE_NAME, PP.RDB$PARAMETER_TYPE, PP.RDB$PARAMETER_NUMBER";
  RunMembers(Cn, Tr, "StoredProcParamNames", sql, proc, "<BY STOREDPROC>", Names);
}

void SchemaCollationInfo(TIB_Connection* Cn, TIB_Transaction* Tr, TStringList& Names) {
  // Lists only columns whose collation is not the character set's default. A column with no
  // collation id falls back to its domain's collation, then to 0.
  const std::string sql =
      "SELECT RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME, CO.RDB$COLLATION_NAME\r\n"
      "FROM RDB$RELATION_FIELDS RF\r\n"
      "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE\r\n"
      "JOIN RDB$CHARACTER_SETS CS ON CS.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID\r\n"
      "JOIN RDB$COLLATIONS CO ON CO.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID\r\n"
      "  AND CO.RDB$COLLATION_ID = COALESCE( RF.RDB$COLLATION_ID, F.RDB$COLLATION_ID, 0 )\r\n"
      "WHERE F.RDB$FIELD_TYPE IN ( 14, 37 )\r\n"
      "  AND CO.RDB$COLLATION_NAME <> CS.RDB$DEFAULT_COLLATE_NAME\r\n"
      "  AND " + UserFlag("RF") + NotSystemNames("RF.RDB$RELATION_NAME") + "\r\n"
      "ORDER BY 1, 2";
  RunCursor(Cn, Tr, "CollationInfo", sql, Names, [&](TIB_RawSchemaQuery& c) {
    // The collation name is added as read, not through Ident, giving "REL.FIELD=CO=NAME;".
    Names.Add(Ident(*Cn, Col(c, 0)) + "." + Ident(*Cn, Col(c, 1)) + "=CO=" + Col(c, 2) + ";");
  });
}

void SchemaBlobInfo(TIB_Connection* Cn, TIB_Transaction* Tr, TStringList& Names) {
  // Only columns with a positive segment length are listed, each as "REL.FIELD=SL=n;".
  const std::string sql =
      "SELECT RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME, F.RDB$SEGMENT_LENGTH\r\n"
      "FROM RDB$RELATION_FIELDS RF\r\n"
      "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE\r\n"
      "WHERE F.RDB$FIELD_TYPE = 261\r\n"
      "  AND F.RDB$SEGMENT_LENGTH > 0\r\n"
      "  AND " + UserFlag("RF") + NotSystemNames("RF.RDB$RELATION_NAME") + "\r\n"
      "ORDER BY 1, 2";
  RunCursor(Cn, Tr, "BlobInfo", sql, Names, [&](TIB_RawSchemaQuery& c) {
    Names.Add(Ident(*Cn, Col(c, 0)) + "." + Ident(*Cn, Col(c, 1)) + "=SL=" + Trim(Col(c, 2)) + ";");
  });
}

void SchemaConstraintInfo(TIB_Connection* Cn, TIB_Transaction* Tr, bool System, const std::string& RelationName,
                          TStringList& Names) {
  if (!Cn) return Names.Clear();
  std::string sql = "SELECT C.RDB$CONSTRAINT_NAME\r\nFROM RDB$RELATION_CONSTRAINTS C\r\n"
                    "JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = C.RDB$RELATION_NAME\r\nWHERE 1 = 1";
  if (!System) sql += "\r\n  AND " + UserFlag("R") + NotSystemNames("C.RDB$RELATION_NAME");
  if (!Trim(RelationName).empty()) sql += "\r\n  AND C.RDB$RELATION_NAME = " + NameLit(*Cn, RelationName);
  RunNames(Cn, Tr, "ConstraintInfo", sql + "\r\nORDER BY 1", Names);
}

void SchemaTriggerInfo(TIB_Connection* Cn, TIB_Transaction* Tr, bool System, const std::string& RelationName,
                       TStringList& Names) {
  if (!Cn) return Names.Clear();
  std::string sql = "SELECT T.RDB$TRIGGER_NAME\r\nFROM RDB$TRIGGERS T\r\nWHERE 1 = 1";
  if (!System)
    sql += "\r\n  AND " + UserFlag("T") + NotSystemNames("T.RDB$TRIGGER_NAME") +
           "\r\n  AND ( T.RDB$RELATION_NAME IS NULL OR NOT T.RDB$RELATION_NAME STARTING WITH 'RDB$' )";
  if (!Trim(RelationName).empty()) sql += "\r\n  AND T.RDB$RELATION_NAME = " + NameLit(*Cn, RelationName);
  RunNames(Cn, Tr, "TriggerInfo", sql + "\r\nORDER BY 1", Names);
}

void SchemaIndexInfo(TIB_Connection* Cn, TIB_Transaction* Tr, bool System, const std::string& RelationName,
                     TStringList& Names) {
  if (!Cn) return Names.Clear();
  std::string sql = "SELECT I.RDB$INDEX_NAME, I.RDB$RELATION_NAME\r\nFROM RDB$INDICES I\r\nWHERE 1 = 1";
  if (!System) sql += "\r\n  AND " + UserFlag("I") + NotSystemNames("I.RDB$RELATION_NAME");
  const bool one = !Trim(RelationName).empty();
  if (one) sql += "\r\n  AND I.RDB$RELATION_NAME = " + NameLit(*Cn, RelationName);
  // For one relation the lines are index names; otherwise they are "INDEX,RELATION".
  RunNamesBy(Cn, Tr, "IndexInfo", sql + "\r\nORDER BY 1", !one, Names);
}

void SchemaPrimaryKeyInfo(TIB_Connection* Cn, TIB_Transaction* Tr, const std::string& RelationName,
                          TStringList& KeyList) {
  if (!Cn) return KeyList.Clear();
  const std::string rel = Trim(RelationName);
  const bool byTable = SameText(rel, "<BY TABLE>");
  const bool byKeys = SameText(rel, "<BY KEYS>");
  const bool byUnique = SameText(rel, "<BY UNIQUE KEYS>");
  // one is true only for a real relation name. An empty name matches no marker, so it lists the
  // primary key fields of every user relation, one field per line.
  const bool one = !byTable && !byKeys && !byUnique && !rel.empty();
  std::string sql =
      "SELECT C.RDB$RELATION_NAME, C.RDB$CONSTRAINT_NAME, S.RDB$FIELD_NAME\r\n"
      "FROM RDB$RELATION_CONSTRAINTS C\r\n"
      "JOIN RDB$INDICES I ON I.RDB$RELATION_NAME = C.RDB$RELATION_NAME\r\n"
      "  AND I.RDB$INDEX_NAME = C.RDB$INDEX_NAME\r\n"
      "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME\r\n";
  // "<BY UNIQUE KEYS>" takes only UNIQUE constraints and "<BY TABLE>" takes both PRIMARY KEY and
  // UNIQUE; every other case takes PRIMARY KEY alone.
  if (byUnique) sql += "WHERE C.RDB$CONSTRAINT_TYPE = 'UNIQUE'";
  else if (byTable) sql += "WHERE C.RDB$CONSTRAINT_TYPE IN ( 'PRIMARY KEY', 'UNIQUE' )";
  else sql += "WHERE C.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY'";
  if (!one) sql += NotSystemNames("C.RDB$RELATION_NAME");
  if (one) {
    sql += "\r\n  AND C.RDB$RELATION_NAME = " + NameLit(*Cn, rel) +
           "\r\nORDER BY C.RDB$CONSTRAINT_TYPE, C.RDB$CONSTRAINT_NAME, S.RDB$FIELD_POSITION";
  } else {
    // Relation and constraint lead the order, so the segments of each key arrive together in field
    // position order.
    sql += "\r\nORDER BY C.RDB$RELATION_NAME, C.RDB$CONSTRAINT_TYPE, C.RDB$CONSTRAINT_NAME, S.RDB$FIELD_POSITION";
  }
  std::string lastRel, lastCnst, keys;
  RunCursor(Cn, Tr, "PrimaryKeyInfo", sql, KeyList, [&](TIB_RawSchemaQuery& c) {
    const std::string r = Ident(*Cn, Col(c, 0));
    const std::string cnst = Col(c, 1);
    const std::string f = Ident(*Cn, Col(c, 2));
    if (byTable) {
      // For "<BY TABLE>", a row with the same relation and constraint extends the last line, as in
      // "T1=A,B"; a second key of T1 starts a new "T1=..." line.
      if (KeyList.Count() > 0 && r == lastRel && cnst == lastCnst)
        KeyList.SetStrings(KeyList.Count() - 1, KeyList.Strings(KeyList.Count() - 1) + "," + f);
      else
        KeyList.Add(r + "=" + f);
    } else if (byKeys) {
      // For "<BY KEYS>", fields collect in keys until the relation changes, and then "A,B=T1" is
      // written. Rows (T1,A), (T1,B), (T2,C) write "A,B=T1" while handling the third row.
      if (!lastRel.empty() && r != lastRel) {
        KeyList.Add(keys + "=" + lastRel);
        keys.clear();
      }
      keys += (keys.empty() ? "" : ",") + f;
    } else if (byUnique) {
      // For "<BY UNIQUE KEYS>", each segment gives one "FIELD,RELATION" line.
      KeyList.Add(f + "," + r);
    } else {
      KeyList.Add(f);
    }
    lastRel = r;
    lastCnst = cnst;
  });
  // The last relation's keys are written here, because the row callback writes only when the
  // relation changes; in the example above this adds "C=T2".
  if (byKeys && !lastRel.empty()) KeyList.Add(keys + "=" + lastRel);
}

void SchemaForeignKeyInfo(TIB_Connection* Cn, TIB_Transaction* Tr, const std::string& RelationName,
                          const std::string& /*TargetRelationNames*/, TStringList& KeyList) {
  if (!Cn) return KeyList.Clear();
  std::string sql =
      "SELECT S.RDB$FIELD_NAME, C.RDB$RELATION_NAME\r\n"
      "FROM RDB$RELATION_CONSTRAINTS C\r\n"
      "JOIN RDB$INDICES I ON I.RDB$RELATION_NAME = C.RDB$RELATION_NAME\r\n"
      "  AND I.RDB$INDEX_NAME = C.RDB$INDEX_NAME\r\n"
      "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME\r\n"
      "WHERE C.RDB$CONSTRAINT_TYPE = 'FOREIGN KEY'";
  // With no relation named, RDB$ and MON$ relations are skipped; with one named, only that
  // relation's foreign keys are read.
  if (Trim(RelationName).empty()) sql += NotSystemNames("C.RDB$RELATION_NAME");
  if (!Trim(RelationName).empty()) sql += "\r\n  AND C.RDB$RELATION_NAME = " + NameLit(*Cn, RelationName);
  sql += "\r\nORDER BY C.RDB$RELATION_NAME, C.RDB$CONSTRAINT_NAME, S.RDB$FIELD_POSITION";
  // Lines are "FIELD,RELATION", in relation, constraint and field position order.
  RunNamesBy(Cn, Tr, "ForeignKeyInfo", sql, true, KeyList);
}

namespace {

void ColumnsWhere(TIB_Connection* Cn, TIB_Transaction* Tr, const std::string& Topic, bool System,
                  const std::string& RelationName, const std::string& condition, TStringList& Names) {
  if (!Cn) return Names.Clear();
  std::string sql = "SELECT RF.RDB$FIELD_NAME, RF.RDB$RELATION_NAME\r\nFROM RDB$RELATION_FIELDS RF\r\n"
                    "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE\r\nWHERE " + condition;
  // Without System only the RDB$ name prefix is tested, not the system flag.
  if (!System) sql += "\r\n  AND NOT RF.RDB$RELATION_NAME STARTING WITH 'RDB$'";
  const bool one = !Trim(RelationName).empty();
  if (one) sql += "\r\n  AND RF.RDB$RELATION_NAME = " + NameLit(*Cn, RelationName);
  sql += "\r\nORDER BY RF.RDB$RELATION_NAME, RF.RDB$FIELD_POSITION";
  // Lines are "FIELD,RELATION" across all relations, or just "FIELD" for one relation.
  RunNamesBy(Cn, Tr, Topic, sql, !one, Names);
}

}  // namespace

void SchemaRequiredCols(TIB_Connection* Cn, TIB_Transaction* Tr, bool System, const std::string& RelationName,
                        TStringList& Names) {
  ColumnsWhere(Cn, Tr, "RequiredCols", System, RelationName, "RF.RDB$NULL_FLAG = 1", Names);
}

void SchemaComputedCols(TIB_Connection* Cn, TIB_Transaction* Tr, bool System, const std::string& RelationName,
                        TStringList& Names) {
  ColumnsWhere(Cn, Tr, "ComputedCols", System, RelationName, "F.RDB$COMPUTED_SOURCE IS NOT NULL", Names);
}

void SchemaDefaultedCols(TIB_Connection* Cn, TIB_Transaction* Tr, bool ASystem, bool AIncludeValues,
                         const std::string& RelationName, TStringList& Names) {
  if (!Cn) return Names.Clear();
  const bool one = !Trim(RelationName).empty();
  std::string select = "SELECT RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME";
  if (AIncludeValues) {
    TIB_SchemaCache& cache = Cn->SchemaCache();
    // Default sources are cast to VARCHAR of the cache's maximum default length only when
    // connected and the cache allows it; otherwise the source columns are read as they are.
    if (Cn->Connected() && cache.CanCastDefaultValuesToVarChar()) {
      const int len = cache.GetMaxDefaultLength();
      select += Format("\r\n     , CAST(RF.RDB$DEFAULT_SOURCE AS VARCHAR(%d))", len) +
                Format("\r\n     , CAST(F.RDB$DEFAULT_SOURCE AS VARCHAR(%d))", len);
    } else {
      select += "\r\n     , RF.RDB$DEFAULT_SOURCE\r\n     , F.RDB$DEFAULT_SOURCE";
    }
    // Column 4 is the domain's field type, written out as FT.
    select += "\r\n     , F.RDB$FIELD_TYPE";
  }
  std::string sql = select +
                    "\r\nFROM RDB$RELATION_FIELDS RF\r\n"
                    "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE\r\n"
                    "WHERE ( RF.RDB$DEFAULT_SOURCE IS NOT NULL OR F.RDB$DEFAULT_SOURCE IS NOT NULL )";
  if (!ASystem) sql += "\r\n  AND NOT RF.RDB$RELATION_NAME STARTING WITH 'RDB$'";
  if (one) sql += "\r\n  AND RF.RDB$RELATION_NAME = " + NameLit(*Cn, RelationName);
  sql += "\r\nORDER BY RF.RDB$RELATION_NAME, RF.RDB$FIELD_POSITION";
  RunCursor(Cn, Tr, "DefaultedCols", sql, Names, [&](TIB_RawSchemaQuery& c) {
    const std::string key =
        one ? Ident(*Cn, Col(c, 1)) : Ident(*Cn, Col(c, 0)) + "." + Ident(*Cn, Col(c, 1));
    if (!AIncludeValues) {
      Names.Add(key);
      return;
    }
    // The column's own default wins; the domain default is used only when the column's is NULL.
    std::string src = c.IsNull(2) ? Col(c, 3) : Col(c, 2);
    src = Trim(src);
    size_t i = 0;
    while (i < src.size() && static_cast<unsigned char>(src[i]) < '!') ++i;
    src = src.substr(i);
    // "DEFAULT" in any case.
    if (src.size() < 7 || !SameText(src.substr(0, 7), "DEFAULT")) return;
    std::string params;
    // The text after DEFAULT, trimmed, becomes DV, so a source "DEFAULT 0" gives DV 0; a source
    // not starting with DEFAULT adds no line.
    SetListLinkParamValue(params, "DV", Trim(src.substr(7)));
    SetListLinkParamValue(params, "FT", Trim(Col(c, 4)));
    Names.Add(key + "=" + params);
  });
}

void SchemaIndexDefinitions(TIB_Connection* Cn, TIB_Transaction* Tr, bool SystemTables, TStringList& Definitions) {
  if (!Cn) return Definitions.Clear();
  TIB_ConnectCharacteristics ch;
  if (Cn->Connected()) Cn->GetCharacteristics(ch);
  // The constraint type column is added only when the database reports an ODS version of at least
  // 10.
  const bool withType = ch.dbODS_Version >= 10;
  const std::string cnstOf = " FROM RDB$RELATION_CONSTRAINTS C WHERE C.RDB$INDEX_NAME = I.RDB$INDEX_NAME )";
  const std::string ruleOf =
      " FROM RDB$REF_CONSTRAINTS RC JOIN RDB$RELATION_CONSTRAINTS C"
      " ON C.RDB$CONSTRAINT_NAME = RC.RDB$CONSTRAINT_NAME WHERE C.RDB$INDEX_NAME = I.RDB$INDEX_NAME )";
  // Columns are 0 index, 1 relation, 2 unique flag, 3 index type, 4 foreign key, 5 constraint
  // name, 6 update rule, 7 delete rule, and 8 constraint type when withType is set.
  std::string sql = "SELECT I.RDB$INDEX_NAME, I.RDB$RELATION_NAME, I.RDB$UNIQUE_FLAG, I.RDB$INDEX_TYPE\r\n"
                    "     , I.RDB$FOREIGN_KEY\r\n"
                    "     , ( SELECT C.RDB$CONSTRAINT_NAME" + cnstOf + "\r\n"
                    "     , ( SELECT RC.RDB$UPDATE_RULE" + ruleOf + "\r\n"
                    "     , ( SELECT RC.RDB$DELETE_RULE" + ruleOf;
  if (withType) sql += "\r\n     , ( SELECT C.RDB$CONSTRAINT_TYPE" + cnstOf;
  sql += "\r\nFROM RDB$INDICES I";
  if (!SystemTables) sql += "\r\nWHERE NOT I.RDB$RELATION_NAME STARTING WITH 'RDB$'";
  sql += "\r\nORDER BY 1";

  // The segments of one index: one query, made at the first index (the
  // transaction is running then) and run again for each.
  static const std::string segsSQL =
      "SELECT RDB$FIELD_NAME\r\nFROM RDB$INDEX_SEGMENTS\r\nWHERE RDB$INDEX_NAME = ?\r\n"
      "ORDER BY RDB$FIELD_POSITION";
  std::optional<TIB_RawSchemaQuery> segs;
  RunCursor(Cn, Tr, "IndexDefinitions", sql, Definitions, [&](TIB_RawSchemaQuery& c) {
    const std::string index = Col(c, 0);
    std::string line = Ident(*Cn, index) + "=";
    const std::string type = withType ? Trim(Col(c, 8)) : std::string();
    // PK comes from the constraint type when that column exists, else from a name starting with
    // RDB$PRIMARY; otherwise a unique flag of 1 gives UN.
    if (withType ? type == "PRIMARY KEY" : index.rfind("RDB$PRIMARY", 0) == 0) line += "PK;";
    else if (Trim(Col(c, 2)) == "1") line += "UN;";
    // An index type of 1 adds DESC.
    if (Trim(Col(c, 3)) == "1") line += "DESC;";
    line += "REL=" + Ident(*Cn, Col(c, 1)) + ";";
    if (!Col(c, 5).empty()) line += "CNST=" + Ident(*Cn, Col(c, 5)) + ";";
    if (!Col(c, 4).empty()) {
      line += "FK=" + Ident(*Cn, Col(c, 4)) + ";";
      for (int i : {6, 7}) {
        const std::string rule = Trim(Col(c, i));
        // Rules are written only for foreign keys, and RESTRICT is left out, so "UR=CASCADE;" can
        // appear but "UR=RESTRICT;" never does.
        if (!rule.empty() && rule != "RESTRICT") line += (i == 6 ? "UR=" : "DR=") + rule + ";";
      }
    }
    if (!segs) {
      // Built with the same Cn and Tr as the outer query, so it resolves to the same transaction.
      // That transaction is already started, so this query never commits or rolls it back itself.
      segs.emplace(*Cn, Tr, 0);
      segs->Prepare(segsSQL);
    }
    // The untrimmed index name from column 0 is bound as the query's only parameter.
    segs->SetParam(0, index);
    // An empty prefix leaves the segment cursor unnamed; Close lets the next index run the same
    // prepared statement again.
    segs->Execute("");
    std::string cols;
    while (segs->Fetch()) cols += (cols.empty() ? "" : ",") + Ident(*Cn, Col(*segs, 0));
    segs->Close();
    // An index with no segments still gets "SEGS=;". A full line looks like
    // "IDX=PK;REL=T;CNST=C;SEGS=A,B;".
    line += "SEGS=" + cols + ";";
    Definitions.Add(line);
  });
  // Finish runs only when at least one index row arrived, since segs is built at the first one.
  if (segs) segs->Finish();
}

namespace {

bool FillUnsorted(TIB_SchemaCacheItems Item, TIB_Connection& Cn, TIB_Transaction* Tr, TStringList& L) {
  TIB_Connection* c = &Cn;
  // Each case fixes the options for one cache item; an item with no case returns false and leaves
  // L untouched.
  switch (Item) {
    case sciDomainNames: SchemaDomainNames(c, Tr, false, L); return true;
    case sciGeneratorNames: SchemaGeneratorNames(c, Tr, false, L); return true;
    case sciTableNames: SchemaRelationNames(c, Tr, false, true, false, L); return true;
    case sciViewNames: SchemaRelationNames(c, Tr, false, false, true, L); return true;
    case sciProcedureNames: SchemaProcedureInfo(c, Tr, L); return true;
    case sciConstraintNames: SchemaConstraintInfo(c, Tr, false, "", L); return true;
    case sciTriggerNames: SchemaTriggerInfo(c, Tr, false, "", L); return true;
    case sciIndexDefs: SchemaIndexDefinitions(c, Tr, false, L); return true;
    case sciIndexNames: SchemaIndexInfo(c, Tr, false, "", L); return true;
    case sciPrimaryKeys: SchemaPrimaryKeyInfo(c, Tr, "<BY KEYS>", L); return true;
    case sciUniqueKeys: SchemaPrimaryKeyInfo(c, Tr, "<BY UNIQUE KEYS>", L); return true;
    case sciForeignKeys: SchemaForeignKeyInfo(c, Tr, "", "", L); return true;
    case sciRequired: SchemaRequiredCols(c, Tr, false, "", L); return true;
    case sciDefaults: SchemaDefaultedCols(c, Tr, false, true, "", L); return true;
    case sciComputed: SchemaComputedCols(c, Tr, false, "", L); return true;
    case sciFieldDomains: SchemaFieldDomains(c, Tr, L); return true;
    case sciProcParamDomains: SchemaProcParamDomains(c, Tr, L); return true;
    case sciTableKeys: SchemaPrimaryKeyInfo(c, Tr, "<BY TABLE>", L); return true;
    case sciTableFields: SchemaFieldNames(c, Tr, L, "<BY TABLE>"); return true;
    case sciTableFields2: SchemaFieldNames(c, Tr, L, ""); return true;
    case sciStoredProcParams2: SchemaStoredProcParamNames(c, Tr, L, ""); return true;
    case sciRelationsByID: SchemaRelationsByID(c, Tr, true, L); return true;
    case sciCollationInfo: SchemaCollationInfo(c, Tr, L); return true;
    case sciBlobInfo: SchemaBlobInfo(c, Tr, L); return true;
    default: return false;
  }
}

}  // namespace

bool FillSchemaList(TIB_SchemaCacheItems Item, TIB_Connection& Cn, TIB_Transaction* Tr, TStringList& Target) {
  // Filled unsorted (lines are rewritten as rows arrive), then assigned.
  TStringList L;
  // Target changes only for items that FillUnsorted knows.
  if (!FillUnsorted(Item, Cn, Tr, L)) return false;
  Target.Assign(L);
  return true;
}

}  // namespace lumbro
