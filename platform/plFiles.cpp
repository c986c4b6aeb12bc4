// Writing files whole, so a failure never leaves one cut off.
#include "platform/plFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lumbro {

namespace {

// Writes all of data; false with errno set when that fails.
bool WriteAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TReplaceResult ReplaceFileContents(const std::string& fileName, std::string_view data, unsigned mode) noexcept {
  try {
    std::string temp = fileName + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());  // created 0600
    if (fd < 0) return {TReplaceStep::Create, errno};
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && WriteAll(fd, data) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
      ok = false;
      error = errno;
    }
    TReplaceResult result;
    if (!ok) {
      result = {TReplaceStep::Write, error};
    } else if (::rename(temp.c_str(), fileName.c_str()) != 0) {
      result = {TReplaceStep::Rename, errno};
    }
    if (!result) ::unlink(temp.c_str());
    return result;
  } catch (...) {
    return {TReplaceStep::Create, ENOMEM};
  }
}

bool AppendWhole(const std::string& fileName, std::string_view data) noexcept {
  const int fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && !WriteAll(fd, data)) {
    // Whatever part went in is taken out again.
    ok = false;
    while (::ftruncate(fd, st.st_size) != 0 && errno == EINTR) {
    }
  }
  return (::close(fd) == 0) && ok;
}

}  // namespace lumbro
