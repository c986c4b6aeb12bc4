// Single-instance lock: an exclusive flock on a file named after the lock in
// the user's runtime folder ($XDG_RUNTIME_DIR, else ~/.cache/lumbro, a
// folder of the user's own: in a shared folder another user could hold the
// file first). The system drops the lock when the process dies, so a
// crashed run never blocks the next start.
#pragma once

#include <string>

namespace lumbro {

class TSingleInstance {
 public:
  explicit TSingleInstance(const std::string& name);
  ~TSingleInstance();
  TSingleInstance(const TSingleInstance&) = delete;
  TSingleInstance& operator=(const TSingleInstance&) = delete;

  // False when another process holds the lock, or it could not be made.
  bool Acquired() const { return fd_ >= 0; }
  const std::string& LockPath() const { return path_; }
  void Release();

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace lumbro
