// The registry substitute and its file store.
#include "platform/plRegistry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/plFiles.h"
#include "platform/plPaths.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// ---- paths in the tree ----

std::vector<std::string> SplitPath(const std::string& path) {
  // Backslash is the only separator, and leading, trailing or repeated ones give no empty parts:
  // "\A\\B\" gives {"A","B"}. An empty path gives no parts, meaning the root.
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// Joins with single backslashes and none in front, so {"A","B"} gives "A\B" and {} gives "".
std::string JoinPath(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "\\") + p;
  return out;
}

// Children are keyed by the AnsiUpperCase of their name, so lookups ignore case. An empty path
// yields root itself, and the first missing part yields nullptr.
const TRegKeyNode* FindNode(const TRegKeyNode& root, const std::string& path) {
  const TRegKeyNode* node = &root;
  for (const auto& part : SplitPath(path)) {
    const auto it = node->Keys.find(AnsiUpperCase(part));
    if (it == node->Keys.end()) return nullptr;
    node = it->second.get();
  }
  return node;
}

TRegKeyNode* FindNode(TRegKeyNode& root, const std::string& path) {
  // The const search is reused; the cast only gives back the non-const access the caller already
  // had to root.
  return const_cast<TRegKeyNode*>(FindNode(static_cast<const TRegKeyNode&>(root), path));
}

// Creates every missing key along the path. A new node keeps the spelling given, and an existing
// one keeps its own: making "Foo\bar" where "FOO" exists leaves "FOO" as it is.
TRegKeyNode* MakeNode(TRegKeyNode& root, const std::string& path) {
  TRegKeyNode* node = &root;
  for (const auto& part : SplitPath(path)) {
    auto& slot = node->Keys[AnsiUpperCase(part)];
    if (!slot) {
      slot = std::make_unique<TRegKeyNode>();
      slot->Name = part;
    }
    node = slot.get();
  }
  return node;
}

// ---- file form: one record a line, fields separated by a blank, each
// field "=" followed by its bytes with %HH for anything but visible ASCII ----

std::string Encode(const std::string& s) {
  // A leading "=" makes even an empty string a present field ("" gives "="). Bytes outside
  // 0x21–0x7E, and '%' itself, become %HH, so a field never contains whitespace and ParseTree can
  // split fields with >>: "a b%" gives "=a%20b%25".
  static const char* hex = "0123456789ABCDEF";
  std::string out = "=";
  for (unsigned char c : s) {
    if (c > 0x20 && c < 0x7F && c != '%') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// False when the "=" is missing or a '%' lacks two hex digits after it ("=%4" fails); any other
// byte is taken as it is.
bool Decode(const std::string& field, std::string& out) {
  if (field.empty() || field[0] != '=') return false;
  out.clear();
  for (size_t i = 1; i < field.size(); ++i) {
    if (field[i] != '%') {
      out += field[i];
      continue;
    }
    if (i + 2 >= field.size() || !std::isxdigit(static_cast<unsigned char>(field[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(field[i + 2]))) {
      return false;
    }
    // Two hex digits give 0–255, which is cast back to one byte.
    out += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
    i += 2;
  }
  return true;
}

// First line of every store file; ParseTree rejects a file that does not start with it.
constexpr const char* kMagic = "LumbroRegistry 1";

// A key's "K" record comes before its values, so on reading they attach to it. The root has no
// record, and its values come first, which ParseTree attaches to root because it starts there.
// Children are written with full paths, so each "K" line stands on its own.
void WriteNode(std::ostream& out, const TRegKeyNode& node, const std::string& path) {
  if (!path.empty()) out << "K " << Encode(path) << '\n';
  for (const auto& [key, v] : node.Values) {
    // Every type other than string and binary, rdUnknown included, is written as 'I'.
    const char kind = v.Type == TRegDataType::rdString ? 'S' : v.Type == TRegDataType::rdBinary ? 'B' : 'I';
    out << kind << ' ' << Encode(v.Name) << ' ' << Encode(v.Data) << '\n';
  }
  for (const auto& [key, child] : node.Keys) {
    WriteNode(out, *child, path.empty() ? child->Name : path + "\\" + child->Name);
  }
}

// A "K" line makes its key current, creating it when needed, and the value lines after it go into
// that key. Blank lines are skipped. number counts every line, the first one included, for the
// error messages. A value name that repeats, in any case, replaces the earlier one.
void ParseTree(const std::string& fileName, std::istream& in, TRegKeyNode& root) {
  std::string line;
  // A file that went through an editor or a copy with CR LF line ends reads
  // the same.
  const auto next = [&] {
    if (!std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  };
  if (!next() || line != kMagic) {
    throw ERegistryException("Registry file \"" + fileName + "\" is not readable.");
  }
  TRegKeyNode* current = &root;
  int number = 1;
  while (next()) {
    ++number;
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string kind, a, b, name, data;
    // For a "K" line only the first field is read; any further fields on a line are ignored.
    fields >> kind >> a;
    if (!Decode(a, name)) {
      throw ERegistryException("Registry file \"" + fileName + "\" is damaged at line " + std::to_string(number) + ".");
    }
    if (kind == "K") {
      current = MakeNode(root, name);
      continue;
    }
    fields >> b;
    TRegDataType type = kind == "S"   ? TRegDataType::rdString
                        : kind == "B" ? TRegDataType::rdBinary
                        : kind == "I" ? TRegDataType::rdInteger
                                      : TRegDataType::rdUnknown;
    if (type == TRegDataType::rdUnknown || !Decode(b, data)) {
      throw ERegistryException("Registry file \"" + fileName + "\" is damaged at line " + std::to_string(number) + ".");
    }
    current->Values[AnsiUpperCase(name)] = TRegValue{name, type, data};
  }
}

class TFileLock {
 public:
  TFileLock(const std::string& fileName, int how) {
    fd_ = ::open((fileName + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, how);
  }
  ~TFileLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  bool Ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// "/etc/lumbro/registry" gives "/etc/lumbro"; a name without a slash gives ".".
std::string DirOf(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  return slash == std::string::npos ? "." : fileName.substr(0, slash);
}

// Creates each prefix ending before a '/' and then the whole path, so "/a/b" tries "/a" and then
// "/a/b". The i > 0 test skips the empty prefix of an absolute path. Folders that are already
// there are accepted, and new ones are made with 0700.
void MakeFolder(const std::string& dir) {
  std::string sofar;
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || (dir[i] == '/' && i > 0)) {
      sofar = dir.substr(0, i);
      if (::mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) {
        throw ERegistryException("Cannot create the registry folder \"" + sofar + "\": " + std::strerror(errno));
      }
    }
  }
  // The store's own folder is the owner's alone, also when it was there
  // before with a wider mode.
  struct stat st {};
  // Only a folder owned by the effective user is narrowed; one owned by another user, such as
  // root, is left as it is.
  if (dir != "." && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    throw ERegistryException("Cannot protect the registry folder \"" + dir + "\": " + std::strerror(errno));
  }
}

// A file that cannot be opened, not only a missing one, gives an empty tree; a file that opens but
// does not parse throws.
void LoadFile(const std::string& fileName, TRegKeyNode& root) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return;  // no file yet: an empty tree
  ParseTree(fileName, in, root);
}

// The whole tree is rewritten on every save. ReplaceFileContents renames a complete file into
// place, so a reader sees either the old file or the new one, with mode 0600.
void SaveFile(const std::string& fileName, const TRegKeyNode& root) {
  std::ostringstream text;
  text << kMagic << '\n';
  WriteNode(text, root, "");
  if (const TReplaceResult written = ReplaceFileContents(fileName, text.str(), 0600); !written) {
    throw ERegistryException("Cannot write the registry file \"" + fileName + "\": " + std::strerror(written.error));
  }
}

// ---- roots ----

struct TRootSettings {
  // Per-root overrides: slot 0 is the local machine and slot 1 the current user, as Index maps
  // them. A null store or an empty folder means the default.
  std::mutex lock;
  std::shared_ptr<TRegistryStore> stores[2];
  std::string folders[2];
};

TRootSettings& Roots() {
  static TRootSettings roots;
  return roots;
}

// Every root other than the local machine shares the user slot.
int Index(TRegRootKey root) { return root == TRegRootKey::rkLocalMachine ? 0 : 1; }

// XDG_CONFIG_HOME=/home/u/.config gives "/home/u/.config/lumbro"; a relative value is ignored.
// With no home folder found, HomeFolder returns "", and the result is "/.config/lumbro".
std::string DefaultFolder(TRegRootKey root) {
  if (root == TRegRootKey::rkLocalMachine) {
    const char* dir = std::getenv("LUMBRO_MACHINE_REGISTRY_DIR");
    return (dir != nullptr && *dir != '\0') ? dir : "/etc/lumbro";
  }
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg == '/') return std::string(xdg) + "/lumbro";
  // Without a usable $HOME (a service, cron) the account's home folder.
  return HomeFolder() + "/.config/lumbro";
}

}  // namespace

// ---- stores ----

void TMemoryRegistryStore::Read(const std::function<void(const TRegKeyNode&)>& f) {
  // The mutex is held while f runs, and std::mutex is not recursive, so f must not call back into
  // this store.
  std::lock_guard<std::mutex> guard(lock_);
  f(root_);
}

void TMemoryRegistryStore::Change(const std::function<bool(TRegKeyNode&)>& f) {
  std::lock_guard<std::mutex> guard(lock_);
  // f's result is not needed, since there is no file to save.
  f(root_);  // changes apply in place
}

TFileRegistryStore::TFileRegistryStore(std::string fileName) : fileName_(std::move(fileName)) {}

// Each Read loads the whole file afresh under a shared lock. f then runs on that private copy
// after the lock is gone, so f sees a snapshot, and its changes are never saved.
void TFileRegistryStore::Read(const std::function<void(const TRegKeyNode&)>& f) {
  TRegKeyNode root;
  {
    TFileLock lock(fileName_, LOCK_SH);  // no lock file (read-only folder): read anyway
    LoadFile(fileName_, root);
  }
  f(root);
}

void TFileRegistryStore::Change(const std::function<bool(TRegKeyNode&)>& f) {
  // The folder must exist before the lock file can be made beside the store. The exclusive lock is
  // held across load, f and save, so a Change in another process cannot interleave and lose this
  // one's edit. When f returns false, nothing is written.
  MakeFolder(DirOf(fileName_));
  TFileLock lock(fileName_, LOCK_EX);
  if (!lock.Ok()) {
    // errno still holds the failure of the open in TFileLock.
    throw ERegistryException("Cannot lock the registry file \"" + fileName_ + "\": " + std::strerror(errno));
  }
  TRegKeyNode root;
  LoadFile(fileName_, root);
  if (f(root)) SaveFile(fileName_, root);
}

// The default is worked out again on each call, so changes to the environment are seen.
std::string RegistryFolder(TRegRootKey root) {
  auto& roots = Roots();
  std::lock_guard<std::mutex> guard(roots.lock);
  const std::string& set = roots.folders[Index(root)];
  return set.empty() ? DefaultFolder(root) : set;
}

void SetRegistryFolder(TRegRootKey root, const std::string& folder) {
  auto& roots = Roots();
  std::lock_guard<std::mutex> guard(roots.lock);
  roots.folders[Index(root)] = folder;
}

// The block releases roots.lock before RegistryFolder takes it again, since it is not recursive.
// Without an installed store, each call makes a new file store; instances for the same file agree
// through the file and its lock.
std::shared_ptr<TRegistryStore> RegistryStore(TRegRootKey root) {
  {
    auto& roots = Roots();
    std::lock_guard<std::mutex> guard(roots.lock);
    if (roots.stores[Index(root)]) return roots.stores[Index(root)];
  }
  return std::make_shared<TFileRegistryStore>(RegistryFolder(root) + "/registry");
}

void SetRegistryStore(TRegRootKey root, std::shared_ptr<TRegistryStore> store) {
  auto& roots = Roots();
  std::lock_guard<std::mutex> guard(roots.lock);
  roots.stores[Index(root)] = std::move(store);
}

// ---- TRegistry ----

TRegistry::TRegistry(TRegRootKey root) : root_(root) {}

// A registry bound to a store ignores root_ when choosing storage, so SetRootKey only closes the
// current key.
TRegistry::TRegistry(std::shared_ptr<TRegistryStore> store)
    : root_(TRegRootKey::rkCurrentUser), store_(std::move(store)) {}

// The store is looked up on each call, so SetRegistryStore after construction affects a registry
// bound to a root.
std::shared_ptr<TRegistryStore> TRegistry::Store() const { return store_ ? store_ : RegistryStore(root_); }

void TRegistry::SetRootKey(TRegRootKey root) {
  CloseKey();
  root_ = root;
}

// A leading backslash makes key absolute; otherwise it is relative to the current key. With
// current "Software\App", "Sub" gives "Software\App\Sub" and "\Other" gives "Other"; an empty key
// gives the current key.
std::string TRegistry::Resolve(const std::string& key) const {
  if (!key.empty() && key[0] == '\\') return JoinPath(SplitPath(key));
  return JoinPath(SplitPath(current_ + "\\" + key));
}

// Only value writes check this; creating, deleting or renaming keys does not.
void TRegistry::CheckWrite() const {
  if (readOnly_) throw ERegistryException("Registry key \"" + current_ + "\" is open for reading only.");
}

// With canCreate the store saves only when the key is new, and found is always true. A failed open
// keeps the previous key, and a successful one always clears read-only.
bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  const std::string path = Resolve(key);
  bool found = false;
  if (canCreate) {
    Store()->Change([&](TRegKeyNode& root) {
      const bool existed = FindNode(root, path) != nullptr;
      MakeNode(root, path);
      found = true;
      return !existed;
    });
  } else {
    Store()->Read([&](const TRegKeyNode& root) { found = FindNode(root, path) != nullptr; });
  }
  if (found) {
    current_ = path;
    readOnly_ = false;
  }
  return found;
}

bool TRegistry::OpenKeyReadOnly(const std::string& key) {
  // OpenKey clears read-only first, so it is set only after a successful open.
  const bool ok = OpenKey(key, false);
  if (ok) readOnly_ = true;
  return ok;
}

void TRegistry::CloseKey() {
  current_.clear();
  readOnly_ = false;
}

bool TRegistry::KeyExists(const std::string& key) {
  const std::string path = Resolve(key);
  bool found = false;
  Store()->Read([&](const TRegKeyNode& root) { found = FindNode(root, path) != nullptr; });
  return found;
}

// Always true; store failures arrive as exceptions.
bool TRegistry::CreateKey(const std::string& key) {
  const std::string path = Resolve(key);
  Store()->Change([&](TRegKeyNode& root) {
    const bool existed = FindNode(root, path) != nullptr;
    MakeNode(root, path);
    return !existed;
  });
  return true;
}

// Removes the key with all its subkeys and values. The root cannot be deleted, since it has no
// parts. Names match without regard to case.
bool TRegistry::DeleteKey(const std::string& key) {
  auto parts = SplitPath(Resolve(key));
  if (parts.empty()) return false;
  const std::string last = parts.back();
  parts.pop_back();
  bool done = false;
  Store()->Change([&](TRegKeyNode& root) {
    TRegKeyNode* parent = FindNode(root, JoinPath(parts));
    done = parent != nullptr && parent->Keys.erase(AnsiUpperCase(last)) > 0;
    return done;
  });
  return done;
}

// newName must be one part, so "A\B" is refused. Renaming a key to another case of its own name
// ("app" to "App") only changes the stored spelling. A name already taken by a sibling gives
// false. The subtree stays under the same parent.
bool TRegistry::RenameKey(const std::string& oldName, const std::string& newName) {
  auto parts = SplitPath(Resolve(oldName));
  const auto newParts = SplitPath(newName);
  if (parts.empty() || newParts.size() != 1) return false;
  const std::string last = parts.back();
  parts.pop_back();
  bool done = false;
  Store()->Change([&](TRegKeyNode& root) {
    TRegKeyNode* parent = FindNode(root, JoinPath(parts));
    if (parent == nullptr) return false;
    const auto it = parent->Keys.find(AnsiUpperCase(last));
    const std::string newKey = AnsiUpperCase(newParts[0]);
    if (it == parent->Keys.end()) return false;
    if (newKey != it->first && parent->Keys.count(newKey) != 0) return false;
    // The node is moved out before erase, which would otherwise destroy it.
    auto node = std::move(it->second);
    parent->Keys.erase(it);
    node->Name = newParts[0];
    parent->Keys[newKey] = std::move(node);
    done = true;
    return true;
  });
  return done;
}

// Names come in their stored spelling; the list is empty when the current key no longer exists.
std::vector<std::string> TRegistry::GetKeyNames() {
  std::vector<std::string> names;
  Store()->Read([&](const TRegKeyNode& root) {
    if (const TRegKeyNode* node = FindNode(root, current_)) {
      for (const auto& [k, child] : node->Keys) names.push_back(child->Name);
    }
  });
  return names;
}

std::vector<std::string> TRegistry::GetValueNames() {
  std::vector<std::string> names;
  Store()->Read([&](const TRegKeyNode& root) {
    if (const TRegKeyNode* node = FindNode(root, current_)) {
      for (const auto& [k, v] : node->Values) names.push_back(v.Name);
    }
  });
  return names;
}

// The value is copied out, because a file store's tree is gone once Read returns.
bool TRegistry::FindValue(const std::string& name, TRegValue& out) {
  bool found = false;
  Store()->Read([&](const TRegKeyNode& root) {
    const TRegKeyNode* node = FindNode(root, current_);
    if (node == nullptr) return;
    const auto it = node->Values.find(AnsiUpperCase(name));
    if (it == node->Values.end()) return;
    out = it->second;
    found = true;
  });
  return found;
}

// Throws when the current key was removed meanwhile. A name that differs only in case replaces the
// old value and takes the new spelling.
void TRegistry::PutValue(const std::string& name, TRegDataType type, const std::string& data) {
  CheckWrite();
  Store()->Change([&](TRegKeyNode& root) {
    TRegKeyNode* node = FindNode(root, current_);
    if (node == nullptr) throw ERegistryException("Registry key \"" + current_ + "\" does not exist.");
    node->Values[AnsiUpperCase(name)] = TRegValue{name, type, data};
    return true;
  });
}

bool TRegistry::ValueExists(const std::string& name) {
  TRegValue v;
  return FindValue(name, v);
}

bool TRegistry::DeleteValue(const std::string& name) {
  CheckWrite();
  bool done = false;
  Store()->Change([&](TRegKeyNode& root) {
    TRegKeyNode* node = FindNode(root, current_);
    done = node != nullptr && node->Values.erase(AnsiUpperCase(name)) > 0;
    return done;
  });
  return done;
}

TRegDataType TRegistry::GetDataType(const std::string& name) {
  TRegValue v;
  return FindValue(name, v) ? v.Type : TRegDataType::rdUnknown;
}

// An integer reports 4 although it is stored as text; a missing value gives -1.
int TRegistry::GetDataSize(const std::string& name) {
  TRegValue v;
  if (!FindValue(name, v)) return -1;
  if (v.Type == TRegDataType::rdInteger) return 4;
  return static_cast<int>(v.Data.size());
}

namespace {
ERegistryException WrongType(const std::string& name) {
  return ERegistryException("Invalid data type for '" + name + "'");
}
}  // namespace

// A missing value gives "" without throwing, unlike ReadBinary and ReadInteger.
std::string TRegistry::ReadString(const std::string& name) {
  TRegValue v;
  if (!FindValue(name, v)) return {};
  if (v.Type != TRegDataType::rdString) throw WrongType(name);
  return v.Data;
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  PutValue(name, TRegDataType::rdString, value);
}

std::string TRegistry::ReadBinary(const std::string& name) {
  TRegValue v;
  if (!FindValue(name, v) || v.Type != TRegDataType::rdBinary) throw WrongType(name);
  return v.Data;
}

// Data longer than size throws before anything is copied; otherwise the return is the number of
// bytes copied into buffer.
int TRegistry::ReadBinaryData(const std::string& name, void* buffer, int size) {
  const std::string data = ReadBinary(name);
  if (size < 0 || data.size() > static_cast<size_t>(size)) throw WrongType(name);
  if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
  return static_cast<int>(data.size());
}

void TRegistry::WriteBinary(const std::string& name, const std::string& bytes) {
  PutValue(name, TRegDataType::rdBinary, bytes);
}

void TRegistry::WriteBinaryData(const std::string& name, const void* buffer, int size) {
  // A negative size writes an empty value.
  WriteBinary(name, std::string(static_cast<const char*>(buffer), static_cast<size_t>(size < 0 ? 0 : size)));
}

// Integers are stored as decimal text, so -5 is held as "-5"; text that does not parse throws.
int32_t TRegistry::ReadInteger(const std::string& name) {
  TRegValue v;
  if (!FindValue(name, v) || v.Type != TRegDataType::rdInteger) throw WrongType(name);
  const auto n = TryStrToInt64(v.Data);
  if (!n) throw WrongType(name);
  return static_cast<int32_t>(*n);
}

void TRegistry::WriteInteger(const std::string& name, int32_t value) {
  PutValue(name, TRegDataType::rdInteger, std::to_string(value));
}

}  // namespace lumbro
