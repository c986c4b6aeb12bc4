// The client library's pool of detached attachments: each item keeps its
// handle (detached by the library when the item goes) and the five keys
// it was made with, the password scrambled.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/client/IB_ClientLib.h"
#include "db/client/IB_Handles.h"

namespace lumbro {

// One pooled attachment; it holds the handle it was given. Freeing an item
// with a handle detaches it.
class TIB_ConnectionPoolItem {
 public:
  TIB_ConnectionPoolItem(TIB_ConnectionPool* pool, TIB_PooledAttachmentHandle&& handle, std::string database,
                         std::string username, std::string scrambledPassword, std::string rolename,
                         std::string charSet);
  TIB_ConnectionPoolItem(const TIB_ConnectionPoolItem&) = delete;
  TIB_ConnectionPoolItem& operator=(const TIB_ConnectionPoolItem&) = delete;

  TIB_ConnectionPool* FConnectionPool;
  TIB_PooledAttachmentHandle FdbHandle;
  std::string FDatabase;
  std::string FUsername;
  std::string FPassword;  // scrambled
  std::string FRolename;
  std::string FCharSet;
};

class TIB_ConnectionPool {
 public:
  explicit TIB_ConnectionPool(TIB_ClientLib* lib) : FIB_ClientLib(lib) {}
  ~TIB_ConnectionPool();
  TIB_ConnectionPool(const TIB_ConnectionPool&) = delete;
  TIB_ConnectionPool& operator=(const TIB_ConnectionPool&) = delete;

  TIB_ClientLib* ClientLib() const { return FIB_ClientLib; }
  void Add(std::unique_ptr<TIB_ConnectionPoolItem> item);
  // Takes the oldest item matching all five keys out of the pool.
  std::unique_ptr<TIB_ConnectionPoolItem> Take(const std::string& database, const std::string& username,
                                               const std::string& scrambledPassword, const std::string& rolename,
                                               const std::string& charSet);
  int Count() const;

 private:
  TIB_ClientLib* FIB_ClientLib;
  std::vector<std::unique_ptr<TIB_ConnectionPoolItem>> FPoolItems;  // oldest first
  mutable std::mutex FPoolLock;
};

}  // namespace lumbro
