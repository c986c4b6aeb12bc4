// The reader of the legacy desktop database engine's alias configuration,
// and the connection's alias lookup over it.
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection/IB_Connection.h"
#include "db/connection/IB_SchemaInfo.h"
#include "platform/plPaths.h"
#include "platform/plRegistry.h"
#include "rtl/rtlText.h"

namespace lumbro {

std::function<void(const std::string& AliasName, TIB_StringList& Params)> IB_AliasLookup =
    [](const std::string& AliasName, TIB_StringList& Params) { GetBDEAliasInfo("ALIAS", AliasName, Params); };

namespace {

using namespace std::string_view_literals;

// Markers of the configuration's records.
constexpr std::string_view DatabasesStart = "\0DATABASES\0\1\0"sv;
constexpr std::string_view DatabasesEnd = "\2\0\2\0\2\0"sv;
constexpr std::string_view ParamsStart = "\0DB INFO\0\1\0"sv;
constexpr std::string_view ParamsEnd = "\2\0\2\0"sv;
constexpr std::string_view TypeEntry = "\0TYPE\0\4\0"sv;
constexpr std::string_view ValueSeparator = "\0\4\0"sv;
constexpr char RecordEnd = '\3';
constexpr std::size_t FirstRecordOffset = 2;
// "TYPE" records hold their value from the ninth byte on.
constexpr std::size_t TypeValueOffset = 8;

bool Contains(std::string_view record, std::string_view marker) { return record.find(marker) != std::string_view::npos; }

// The text of a record's field: leading zero bytes dropped, cut at the
// next zero byte.
std::string FieldText(std::string_view bytes) {
  const std::size_t start = bytes.find_first_not_of('\0');
  if (start == std::string_view::npos) return std::string();
  bytes.remove_prefix(start);
  return std::string(bytes.substr(0, bytes.find('\0')));
}

// The complete records of the file from its third byte on: each ends with
// byte 3, and the byte after that end belongs to no record. A record cut
// off by the end of the file is dropped.
std::vector<std::string_view> Records(std::string_view file) {
  std::vector<std::string_view> records;
  std::size_t pos = FirstRecordOffset;
  while (pos < file.size()) {
    const std::size_t end = file.find(RecordEnd, pos);
    if (end == std::string_view::npos) break;
    records.push_back(file.substr(pos, end - pos));
    pos = end + 2;
  }
  return records;
}

// The configuration file named by the engine's machine key, read whole;
// false when it is not named, missing or unreadable.
bool ReadConfigFile(std::string& contents) {
  std::string path;
  try {
    TRegistry reg(TRegRootKey::rkLocalMachine);
    if (!reg.OpenKeyReadOnly(BDEConfigRegKey)) return false;
    path = reg.ReadString("CONFIGFILE01");
  } catch (const std::exception&) {
    return false;
  }
  if (path.empty() || !FileExists(path)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

void GetBDEAliasInfo(const std::string& TargetType, const std::string& TargetName, TStringList& AStrings) {
  AStrings.Clear();
  std::string file;
  if (!ReadConfigFile(file)) return;
  const bool byAlias = TargetType == "ALIAS";
  bool inDatabases = false;
  bool inParams = false;
  std::string alias;
  for (std::string_view record : Records(file)) {
    if (!inDatabases) {
      inDatabases = Contains(record, DatabasesStart);
      continue;
    }
    if (Contains(record, DatabasesEnd)) break;
    if (inParams) {
      if (Contains(record, ParamsEnd)) {
        // The wanted alias has all its parameters.
        if (byAlias && SameText(alias, TargetName)) break;
        inParams = false;
        alias.clear();
        continue;
      }
      if (byAlias) {
        if (!SameText(alias, TargetName)) continue;
        const std::size_t sep = record.find(ValueSeparator);
        if (sep == std::string_view::npos) {
          AStrings.Add(FieldText(record) + "=");
        } else {
          AStrings.Add(FieldText(record.substr(0, sep)) + "=" +
                       FieldText(record.substr(sep + ValueSeparator.size())));
        }
      } else if (Contains(record, TypeEntry)) {
        const std::string type = record.size() > TypeValueOffset ? FieldText(record.substr(TypeValueOffset)) : "";
        if (TargetName.empty() || type == TargetName) AStrings.Add(alias);
      }
      continue;
    }
    if (record.substr(0, ParamsStart.size()) == ParamsStart) {
      inParams = true;
    } else {
      alias = FieldText(record);
    }
  }
}

}  // namespace lumbro
