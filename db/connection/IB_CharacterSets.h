// The character sets of a database (RDB$CHARACTER_SETS): id, name and
// bytes per character. Every statement prepare asks its connection for
// this list first, so that the names and ids of the attached server are
// at hand before any text is converted. The schema cache reads it once per
// attachment (SchemaCharacterSets, IB_SchemaInfo.h) in its read-only
// transaction.
#pragma once

#include <string>
#include <vector>

#include "db/client/IB_Header.h"

namespace lumbro {

class TIB_SessionBase;
class TObject;

struct TIB_CharacterSetEntry {
  int Id = -1;
  std::string Name;
  int BytesPerChar = 1;
};

class TIB_CharacterSetInfo {
 public:
  bool Loaded() const { return FLoaded; }
  // Forgets the list (the attachment it was read from is gone).
  void Clear();
  // Whether the list was read over this attachment (handle and database).
  bool LoadedFor(isc_db_handle DBHandle, const std::string& Database) const {
    return FLoaded && FLoadedHandle == DBHandle && FLoadedDatabase == Database;
  }
  // Takes the list read over an attachment.
  void Set(std::vector<TIB_CharacterSetEntry> Entries, isc_db_handle DBHandle, const std::string& Database);
  const std::vector<TIB_CharacterSetEntry>& Entries() const { return FEntries; }
  // The id of a character set by name (no regard to case); -1 unknown.
  int CharIDFromCharSet(const std::string& Name) const;
  // The name of an id; empty when unknown.
  std::string CharSetFromCharID(int Id) const;

 private:
  bool FLoaded = false;
  // The attachment's handle value, only to tell which attachment the list
  // was read over; the connection owns the handle.
  isc_db_handle FLoadedHandle = 0;
  std::string FLoadedDatabase;
  std::vector<TIB_CharacterSetEntry> FEntries;
};

}  // namespace lumbro
