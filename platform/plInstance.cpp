#include "platform/plInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace lumbro {

TSingleInstance::TSingleInstance(const std::string& name) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir != nullptr && *dir != '\0') {
    path_ = std::string(dir) + "/" + name + ".lock";
  } else {
    // /tmp is shared: another user's lock file (mode 0600, left behind) must
    // not make every start of ours look like a second instance.
    path_ = "/tmp/" + name + "-" + std::to_string(::getuid()) + ".lock";
  }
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
