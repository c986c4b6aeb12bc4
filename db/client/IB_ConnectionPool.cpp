// The connection pool's items and their lookup by keys.
#include "db/client/IB_ConnectionPool.h"

#include <utility>

namespace lumbro {

// Take compares FPassword by plain string equality, so the password must be scrambled the same way
// on save and on lookup.
TIB_ConnectionPoolItem::TIB_ConnectionPoolItem(TIB_ConnectionPool* pool, TIB_PooledAttachmentHandle&& handle,
                                               std::string database, std::string username,
                                               std::string scrambledPassword, std::string rolename,
                                               std::string charSet)
    : FConnectionPool(pool),
      // Detached through the pool's library, whoever handed it in.
      FdbHandle(pool ? pool->ClientLib() : handle.Session(), std::move(handle)),
      FDatabase(std::move(database)),
      FUsername(std::move(username)),
      FPassword(std::move(scrambledPassword)),
      FRolename(std::move(rolename)),
      FCharSet(std::move(charSet)) {}

// Freeing an item detaches its handle through the client library, so the items are moved out first
// and FPoolLock is not held during those calls.
TIB_ConnectionPool::~TIB_ConnectionPool() {
  std::vector<std::unique_ptr<TIB_ConnectionPoolItem>> items;
  {
    std::lock_guard<std::mutex> lock(FPoolLock);
    items.swap(FPoolItems);
  }
  for (auto& item : items) item.reset();  // oldest first, outside the lock
}

void TIB_ConnectionPool::Add(std::unique_ptr<TIB_ConnectionPoolItem> item) {
  std::lock_guard<std::mutex> lock(FPoolLock);
  // Appending at the back keeps the vector oldest first, which is what makes Take return the
  // oldest match.
  FPoolItems.push_back(std::move(item));
}

std::unique_ptr<TIB_ConnectionPoolItem> TIB_ConnectionPool::Take(const std::string& database,
                                                                 const std::string& username,
                                                                 const std::string& scrambledPassword,
                                                                 const std::string& rolename,
                                                                 const std::string& charSet) {
  std::lock_guard<std::mutex> lock(FPoolLock);
  // The scan is linear over all items, and erase keeps the rest in order. The result is nullptr
  // when no item matches all five keys exactly.
  for (auto it = FPoolItems.begin(); it != FPoolItems.end(); ++it) {
    const TIB_ConnectionPoolItem& i = **it;
    if (i.FDatabase == database && i.FUsername == username && i.FPassword == scrambledPassword &&
        i.FRolename == rolename && i.FCharSet == charSet) {
      std::unique_ptr<TIB_ConnectionPoolItem> taken = std::move(*it);
      FPoolItems.erase(it);
      return taken;
    }
  }
  return nullptr;
}

int TIB_ConnectionPool::Count() const {
  std::lock_guard<std::mutex> lock(FPoolLock);
  // The count is a snapshot: another thread may Add or Take as soon as the lock is released.
  return static_cast<int>(FPoolItems.size());
}

}  // namespace lumbro
