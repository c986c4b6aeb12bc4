// The layer's shared registry object.
#include "db/client/IB_Registry.h"

#include <memory>
#include <mutex>

namespace lumbro {

TRegistry* GetGlobalRegistry() {
  static std::mutex lock;
  static std::unique_ptr<TRegistry> registry;
  // The mutex lets concurrent first calls create only one object, which then lives until static
  // destruction.
  std::lock_guard<std::mutex> g(lock);
  if (!registry) registry = std::make_unique<TRegistry>(TRegRootKey::rkCurrentUser);
  return registry.get();
}

}  // namespace lumbro
