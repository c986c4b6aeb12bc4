// Reads a database's character sets once per attachment.
#include "db/connection/IB_CharacterSets.h"

#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_SchemaCache.h"
#include "db/connection/IB_SchemaInfo.h"
#include "rtl/rtlText.h"

namespace lumbro {

// Leaves the object as freshly made, so LoadedFor is false for every attachment.
void TIB_CharacterSetInfo::Clear() {
  FLoaded = false;
  FLoadedHandle = 0;
  FLoadedDatabase.clear();
  FEntries.clear();
}

void TIB_CharacterSetInfo::Set(std::vector<TIB_CharacterSetEntry> Entries, isc_db_handle DBHandle,
                               const std::string& Database) {
  FEntries = std::move(Entries);
  FLoaded = true;
  FLoadedHandle = DBHandle;
  FLoadedDatabase = Database;
}

// Only the asked name is trimmed. The first entry matching without regard to case wins.
int TIB_CharacterSetInfo::CharIDFromCharSet(const std::string& Name) const {
  const std::string wanted = Trim(Name);
  for (const auto& e : FEntries)
    if (SameText(e.Name, wanted)) return e.Id;
  return -1;
}

std::string TIB_CharacterSetInfo::CharSetFromCharID(int Id) const {
  for (const auto& e : FEntries)
    if (e.Id == Id) return e.Name;
  return std::string();
}

// Reads the list only when connected, a session is bound and the stored list came from another
// handle or database. Otherwise the stored list is returned as it is, which may be empty or from
// an earlier attachment while disconnected.
TIB_CharacterSetInfo& TIB_Connection::CharacterSetInfo() {
  if (Connected() && CheckSession(false) && IB_Session() &&
      !FCharacterSetInfo.LoadedFor(*GetPdbHandle(), ConnectedDatabase())) {
    std::vector<TIB_CharacterSetEntry> entries;
    SchemaCharacterSets(this, SchemaCacheTransaction(), entries);
    // Keyed by the current handle and database, so later calls over the same attachment skip the
    // read.
    FCharacterSetInfo.Set(std::move(entries), *GetPdbHandle(), ConnectedDatabase());
    SchemaCache().CheckTransactionEnded();
  }
  return FCharacterSetInfo;
}

}  // namespace lumbro
