#include "plInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

namespace lumbro {

TSingleInstance::TSingleInstance(const std::string& name) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  path_ = std::string(dir && *dir ? dir : "/tmp") + "/" + name + ".lock";
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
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
