// The key that scrambles saved passwords, kept in the registry store.
#include <mutex>

#include "db/client/IB_Session.h"
#include "db/client/IB_Utils.h"
#include "db/connection/IB_Connection.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// The node of a "\"-separated key path; made with its parents when create.
TRegKeyNode* KeyNode(TRegKeyNode& root, const std::string& path, bool create) {
  TRegKeyNode* node = &root;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('\\', start), path.size());
    const std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    auto it = node->Keys.find(AnsiUpperCase(part));
    if (it == node->Keys.end()) {
      if (!create) return nullptr;
      auto child = std::make_unique<TRegKeyNode>();
      child->Name = part;
      it = node->Keys.emplace(AnsiUpperCase(part), std::move(child)).first;
    }
    node = it->second.get();
  }
  return node;
}

}  // namespace

bool GetSavedPasswordKey(TRegRootKey root, std::string& keyPhrase) {
  keyPhrase.clear();
  TIB_CriticalSection* cs = AttachCS();
  std::unique_lock<TIB_CriticalSection> lock;
  if (cs) lock = std::unique_lock<TIB_CriticalSection>(*cs);
  try {
    // Made in one change of the store, under its lock: processes that start
    // together on an empty store make one key between them, and each reads
    // back the one that was stored.
    RegistryStore(root)->Change([](TRegKeyNode& tree) {
      TRegKeyNode* node = KeyNode(tree, JumbleRegistryKey, false);
      if (node && node->Values.count("LEVEL")) return false;  // kept as it is, even when damaged
      node = KeyNode(tree, JumbleRegistryKey, true);
      node->Values["LEVEL"] = TRegValue{"Level", TRegDataType::rdString, "2"};
      node->Values["JUMBLEKEY"] = TRegValue{"JumbleKey", TRegDataType::rdString, NewJumbleKey()};
      return true;
    });
    TRegistry reg(root);
    if (!reg.OpenKeyReadOnly(std::string("\\") + JumbleRegistryKey) || !reg.ValueExists("Level")) return false;
    const auto level = TryStrToInt64(Trim(reg.ReadString("Level")));
    if (!level || *level < 1) return false;  // no scrambling: nothing is saved in clear
    if (*level == 1) {
      keyPhrase = JumblePrefix_v01();
      return true;
    }
    const std::string key = reg.ValueExists("JumbleKey") ? reg.ReadString("JumbleKey") : std::string();
    if (key.empty()) return false;
    keyPhrase = key;
    return true;
  } catch (const std::exception&) {
    // A store that cannot be read, written or parsed gives no key.
    keyPhrase.clear();
    return false;
  }
}

}  // namespace lumbro
