// The schema cache's local files: their folder and names, which entries may be
// read back, and writing them whole.
#include "db/connection/IB_SchemaCache.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Parse.h"
#include "db/client/IB_Session.h"
#include "db/client/IB_Utils.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_SchemaIdent.h"
#include "db/connection/IB_SchemaInfo.h"
#include "db/connection/IB_Transaction.h"
#include "platform/plFiles.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// Only decimal digits; empty, signed or spaced text is no number.
bool IsNumber(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Every "." and "," separated piece is an identifier (or a number).
bool NamesValid(const std::string& s) {
  // Empty text passes; otherwise "EMP.ID,EMP.DEPT" is checked as the pieces EMP, ID, EMP and DEPT,
  // and separators inside quotes do not split.
  if (s.empty()) return true;
  for (const auto& a : SplitOutsideQuotes(s, ','))
    for (const auto& b : SplitOutsideQuotes(Trim(a), '.')) {
      const std::string p = Trim(b);
      if (!IsSchemaIdent(p) && !IsNumber(p)) return false;
    }
  return true;
}

bool MakeFolder(const std::string& dir) {
  // A new folder gets mode 0700; an existing entry is accepted only if it is a directory, and its
  // mode is left unchanged.
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ParentOf(const std::string& f) {
  // Only '/' separates, as in the paths GetLocalFileName builds; a name without one has an empty
  // parent.
  const auto p = f.find_last_of('/');
  return p == std::string::npos ? std::string() : f.substr(0, p);
}

}  // namespace

std::string SchemaCacheFolderKey(const std::string& Server, const std::string& Path) {
  std::string base = Path;
  // "C:\data\emp.fdb" is cut to emp.fdb at the last separator, then to emp at its first dot.
  const auto cut = base.find_last_of("/\\:");
  if (cut != std::string::npos) base = base.substr(cut + 1);
  const auto dot = base.find('.');
  if (dot != std::string::npos) base = base.substr(0, dot);
  if (base.empty()) base = "DB";
  // FNV-1a over server and path.
  uint64_t h = 1469598103934665603ull;
  // The newline keeps server and path apart, so server "ab" with path "c" hashes unlike server "a"
  // with path "bc".
  for (unsigned char c : Server + '\n' + Path) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return base + "_" + hex;
}

std::string SchemaCacheFolder(const std::string& Dir, const std::string& Server, const std::string& Path) {
  std::string d = Trim(Dir);
  while (d.size() > 1 && (d.back() == '/' || d.back() == '\\')) d.pop_back();
  // An empty Dir means no cache folder; the loop keeps one character so a root "/" is not emptied.
  if (d.empty()) return std::string();
  return d + "/" + SchemaCacheFolderKey(Server, Path);
}

bool SchemaCacheFileIsCurrent(TIB_SchemaCacheItems Item, const TStringList& DatabaseVer,
                              const TStringList& ClientVer) {
  // The client list is always current, which keeps GetLocalFile from asking for itself; an empty
  // database list makes every file current.
  if (Item == sciClientSchemaVer) return true;
  if (DatabaseVer.Count() == 0) return true;
  const std::string name = GetSchemaCacheItemName(Item);
  const int d = DatabaseVer.IndexOfName(name);
  const int c = ClientVer.IndexOfName(name);
  // Otherwise both lists need the item with equal versions, e.g. TableNames=7 on both sides.
  return d >= 0 && c >= 0 && DatabaseVer.ValueFromIndex(d) == ClientVer.ValueFromIndex(c);
}

bool SchemaCacheEntriesValid(TIB_SchemaCacheItems Item, const TStringList& List) {
  // Lists whose names are read back into generated SQL.
  switch (Item) {
    case sciIndexDefs: case sciDefaults: case sciDatabaseSchemaVer: case sciClientSchemaVer:
    case sciCharacterSetList: case sciCharacterSetInfo: case sciCollationList: case sciCollationInfo:
    case sciBlobInfo: case sciRelationsByID: case sciProcedureParams:
      return true;
    default:
      break;
  }
  // For these items the text after '=' is names too, e.g. the TableKeys line EMP=ID,DEPT; for the
  // rest only the part before the first '=' is checked.
  const bool valueHasNames = Item == sciFieldDomains || Item == sciProcParamDomains || Item == sciTableKeys ||
                             Item == sciTableFields || Item == sciPrimaryKeys;
  for (int i = 0; i < List.Count(); ++i) {
    const std::string& line = List.Strings(i);
    const auto eq = line.find('=');
    const std::string name = eq == std::string::npos ? line : line.substr(0, eq);
    if (name.empty() || !NamesValid(name)) return false;
    if (valueHasNames && eq != std::string::npos && !NamesValid(line.substr(eq + 1))) return false;
  }
  return true;
}

bool LoadSchemaCacheFile(const std::string& FileName, TStringList& List) {
  std::ifstream in(FileName, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  // Binary mode keeps CR LF bytes for SetText to split.
  if (in.bad()) return false;
  List.SetText(text.str());
  return true;
}

void SaveSchemaCacheFile(const std::string& FileName, const TStringList& List) {
  const std::string dir = ParentOf(FileName);
  const std::string root = ParentOf(dir);
  // The cache root is made on a best-effort basis; only the database folder must exist.
  if (!root.empty()) MakeFolder(root);
  if (!dir.empty() && !MakeFolder(dir)) throw EIB_Error(E_SchemaCacheFolder + dir);
  std::string data;
  // Each entry ends with LF, the last one included.
  for (int i = 0; i < List.Count(); ++i) data += List.Strings(i) + "\n";
  if (!ReplaceFileContents(FileName, data, 0600)) throw EIB_Error(E_SchemaCacheFile + FileName);
}

bool TIB_SchemaCache::GetLocalFile(TIB_SchemaCacheItems Item, TIB_StringList& L) {
  // These three are never read from a file; the database versions must come from the database to
  // judge the other files.
  if (Item == sciProcedureParams || Item == sciRelationsByID || Item == sciDatabaseSchemaVer) return false;
  const std::string file = GetLocalFileName(Item);
  struct stat st {};
  if (file.empty() || ::stat(file.c_str(), &st) != 0) return false;
  // Both version lists come through GetSchemaCacheList; the client list skips this test, as it
  // would otherwise ask for itself.
  if (Item != sciClientSchemaVer &&
      !SchemaCacheFileIsCurrent(Item, GetSchemaCacheList(sciDatabaseSchemaVer), GetSchemaCacheList(sciClientSchemaVer)))
    return false;
  TStringList read;
  // Read into a separate list, so L stays cleared when the file cannot be read or holds an invalid
  // name.
  if (!LoadSchemaCacheFile(file, read) || !SchemaCacheEntriesValid(Item, read)) return false;
  L.Assign(read);
  return true;
}

void TIB_SchemaCache::SetLocalFile(TIB_SchemaCacheItems Item, TIB_StringList& L) {
  // Skips, in enum order, ProcedureParams, RelationsByID, DatabaseSchemaVer and ClientSchemaVer;
  // the client list is written below.
  if (Item >= sciProcedureParams && Item <= sciClientSchemaVer) return;
  SaveSchemaCacheFile(GetLocalFileName(Item), L);
  TIB_StringList& dbVer = GetSchemaCacheList(sciDatabaseSchemaVer);
  const std::string name = GetSchemaCacheItemName(Item);
  const int d = dbVer.IndexOfName(name);
  if (d < 0) return;
  TIB_StringList& clientVer = GetSchemaCacheList(sciClientSchemaVer);
  // Copying the database's version into the client list makes this file current at the next
  // GetLocalFile; with no database entry, nothing is recorded.
  clientVer.SetValues(name, dbVer.ValueFromIndex(d));
  SaveSchemaCacheFile(GetLocalFileName(sciClientSchemaVer), clientVer);
}

void TIB_SchemaCache::DeleteLocalFiles() {
  if (!FLocalDir.empty())
    for (int i = 0; i < SchemaCacheItemCount; ++i)
      std::remove(GetLocalFileName(static_cast<TIB_SchemaCacheItems>(i)).c_str());
  CheckTransactionEnded();
}

void TIB_SchemaCache::SetLocalDir(const std::string& Dir) {
  std::string d = Trim(Dir);
  while (!d.empty() && (d.back() == '/' || d.back() == '\\')) d.pop_back();
  if (d != FLocalDir) {
    FLocalDir = d;
    FValidInfoFlags.fill(false);
  }
}

std::string TIB_SchemaCache::GetLocalFileName(TIB_SchemaCacheItems Item) const {
  if (FLocalDir.empty()) return std::string();
  // E.g. <dir>/emp_<16 hex digits>/TableNames.ZUR.
  return SchemaCacheFolder(FLocalDir, FConnection.Server(), FConnection.Path()) + "/" +
         GetSchemaCacheItemName(Item) + ".ZUR";
}

std::string TIB_SchemaCache::GetGDBFilename() const {
  const std::string key = SchemaCacheFolderKey(FConnection.Server(), FConnection.Path());
  // The hex part holds no '_', so cutting at the last one gives the base name even when it
  // contains '_' itself.
  return key.substr(0, key.rfind('_'));
}

}  // namespace lumbro
