// Registry substitute: a small tree of keys holding string, binary and
// integer values, under a local-machine root and a current-user root.
// Key paths use "\" separators; a leading "\" starts at the root, otherwise a
// path is relative to the open key. Key and value names ignore case.
//
// Each root is backed by a store. By default both are files with owner-only
// permissions (see docs/design.md); tests give a root an in-memory store or
// point its folder at a temporary one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumbro {

enum class TRegRootKey { rkLocalMachine, rkCurrentUser };
enum class TRegDataType { rdUnknown, rdString, rdBinary, rdInteger };

class ERegistryException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TRegValue {
  std::string Name;  // as written
  TRegDataType Type = TRegDataType::rdUnknown;
  std::string Data;  // text, bytes, or the integer in decimal
};

struct TRegKeyNode {
  std::string Name;  // as created
  std::map<std::string, TRegValue> Values;                   // by upper-cased name
  std::map<std::string, std::unique_ptr<TRegKeyNode>> Keys;  // by upper-cased name
};

// The tree of one root. Read runs f on a current view of the tree; Change
// runs f on it and keeps the result when f returns true.
class TRegistryStore {
 public:
  virtual ~TRegistryStore() = default;
  virtual void Read(const std::function<void(const TRegKeyNode&)>& f) = 0;
  virtual void Change(const std::function<bool(TRegKeyNode&)>& f) = 0;
};

class TMemoryRegistryStore : public TRegistryStore {
 public:
  void Read(const std::function<void(const TRegKeyNode&)>& f) override;
  void Change(const std::function<bool(TRegKeyNode&)>& f) override;

 private:
  std::mutex lock_;
  TRegKeyNode root_;
};

// A tree kept in one file. Every access reads the file under a shared lock;
// every change rewrites it under an exclusive lock (a lock file beside it),
// through a temporary file that replaces it. Folder 0700, files 0600.
class TFileRegistryStore : public TRegistryStore {
 public:
  explicit TFileRegistryStore(std::string fileName);
  const std::string& FileName() const { return fileName_; }
  void Read(const std::function<void(const TRegKeyNode&)>& f) override;
  void Change(const std::function<bool(TRegKeyNode&)>& f) override;

 private:
  std::string fileName_;
};

// Store of a root. The default is a TFileRegistryStore over
// RegistryFolder(root) + "/registry".
std::shared_ptr<TRegistryStore> RegistryStore(TRegRootKey root);
// Replaces the store of a root; nullptr returns to the default file store.
void SetRegistryStore(TRegRootKey root, std::shared_ptr<TRegistryStore> store);
// Folder of a root's default file store. Current user: $XDG_CONFIG_HOME/lumbro,
// else $HOME/.config/lumbro. Local machine: $LUMBRO_MACHINE_REGISTRY_DIR,
// else /etc/lumbro. A folder set here wins; "" returns to these defaults.
std::string RegistryFolder(TRegRootKey root);
void SetRegistryFolder(TRegRootKey root, const std::string& folder);

class TRegistry {
 public:
  explicit TRegistry(TRegRootKey root = TRegRootKey::rkCurrentUser);
  explicit TRegistry(std::shared_ptr<TRegistryStore> store);

  TRegRootKey RootKey() const { return root_; }
  void SetRootKey(TRegRootKey root);  // closes the open key

  // Opens a key (creating it, with its parents, when canCreate).
  bool OpenKey(const std::string& key, bool canCreate);
  bool OpenKeyReadOnly(const std::string& key);
  void CloseKey();
  std::string CurrentPath() const { return current_; }  // "" = root; no leading "\"

  bool KeyExists(const std::string& key);
  bool CreateKey(const std::string& key);
  bool DeleteKey(const std::string& key);  // with its subkeys and values
  // Renames a key in its parent: false when it is missing or newName is taken.
  bool RenameKey(const std::string& oldName, const std::string& newName);
  std::vector<std::string> GetKeyNames();    // of the open key
  std::vector<std::string> GetValueNames();  // of the open key

  bool ValueExists(const std::string& name);
  bool DeleteValue(const std::string& name);
  TRegDataType GetDataType(const std::string& name);
  int GetDataSize(const std::string& name);  // -1 when missing

  // Readers raise ERegistryException when the value has another type;
  // a missing value reads as "" (ReadString) or raises (the others).
  std::string ReadString(const std::string& name);
  void WriteString(const std::string& name, const std::string& value);
  std::string ReadBinary(const std::string& name);
  // Copies the value into buffer; raises when it is longer than size.
  int ReadBinaryData(const std::string& name, void* buffer, int size);
  void WriteBinary(const std::string& name, const std::string& bytes);
  void WriteBinaryData(const std::string& name, const void* buffer, int size);
  int32_t ReadInteger(const std::string& name);
  void WriteInteger(const std::string& name, int32_t value);

 private:
  std::string Resolve(const std::string& key) const;
  void CheckWrite() const;
  bool FindValue(const std::string& name, TRegValue& out);
  void PutValue(const std::string& name, TRegDataType type, const std::string& data);

  TRegRootKey root_;
  std::shared_ptr<TRegistryStore> store_;  // fixed store, or null for the root's current one
  std::string current_;
  bool readOnly_ = false;
  std::shared_ptr<TRegistryStore> Store() const;
};

}  // namespace lumbro
