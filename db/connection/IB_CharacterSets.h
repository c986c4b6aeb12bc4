// The character sets of a database (RDB$CHARACTER_SETS): id, name and
// bytes per character. Every statement prepare asks its connection for
// this list first, so that the names and ids of the attached server are
// at hand before any text is converted. The list is read once per
// attachment through plain client calls in a read-only transaction of its
// own; it is the first list of the connection's schema cache.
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
  // Reads the list over the attachment unless it was read over this one
  // already (the same handle and database). A failing call raises through
  // the session's error handling with Sender.
  void Load(TIB_SessionBase& Session, isc_db_handle* DBHandle, const std::string& Database, TObject* Sender);
  const std::vector<TIB_CharacterSetEntry>& Entries() const { return FEntries; }
  // The id of a character set by name (no regard to case); -1 unknown.
  int CharIDFromCharSet(const std::string& Name) const;
  // The name of an id; empty when unknown.
  std::string CharSetFromCharID(int Id) const;

 private:
  bool FLoaded = false;
  isc_db_handle FLoadedHandle = 0;
  std::string FLoadedDatabase;
  std::vector<TIB_CharacterSetEntry> FEntries;
};

}  // namespace lumbro
