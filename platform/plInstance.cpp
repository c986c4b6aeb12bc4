// The single-instance lock.
#include "platform/plInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/plPaths.h"

namespace lumbro {

namespace {

// "<home>/.cache/lumbro", made when missing; "" unless it is a folder of
// this user's that nobody else may write to.
std::string OwnLockFolder() {
  const std::string home = HomeFolder();
  if (home.empty()) return std::string();
  const std::string cache = home + "/.cache";
  const std::string folder = cache + "/lumbro";
  if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 022) != 0) {
    return std::string();
  }
  return folder;
}

}  // namespace

TSingleInstance::TSingleInstance(const std::string& name) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  std::string folder;
  if (dir != nullptr && *dir != '\0') {
    folder = dir;
  } else {
    // Not a shared folder such as /tmp: another local user could make the
    // lock file there first and so keep every start of ours out.
    folder = OwnLockFolder();
    if (folder.empty()) return;
  }
  path_ = folder + "/" + name + ".lock";
  // Never follow a link planted in place of the lock file.
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

TSingleInstance::~TSingleInstance() { Release(); }

void TSingleInstance::Release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace lumbro
