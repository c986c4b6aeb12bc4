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

// The rest of a replace once the temporary file is open as fd: data written
// and flushed to the disk, the file closed and renamed over fileName; on
// failure the temporary file goes.
TReplaceResult WriteAndRename(int fd, const std::string& temp, const std::string& fileName, std::string_view data) {
  bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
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
  if (!result && ::unlink(temp.c_str()) != 0) result.removeError = errno;
  return result;
}

}  // namespace

TReplaceResult ReplaceFileContents(const std::string& fileName, std::string_view data, unsigned mode) noexcept {
  try {
    std::string temp = fileName + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());  // created 0600
    if (fd < 0) return {TReplaceStep::Create, errno};
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return {TReplaceStep::Write, error};
    }
    return WriteAndRename(fd, temp, fileName, data);
  } catch (...) {
    return {TReplaceStep::Create, ENOMEM};
  }
}

TReplaceResult ReplaceFileContents(const std::string& fileName, const std::string& tempName,
                                   std::string_view data) noexcept {
  const int fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return {TReplaceStep::Create, errno};
  return WriteAndRename(fd, tempName, fileName, data);
}

TAppendResult AppendWhole(const std::string& fileName, std::string_view data, bool create, bool flush) noexcept {
  const int fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
  if (fd < 0) return {TAppendStep::Open, errno};
  TAppendResult result;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    result = {TAppendStep::Write, errno};
  } else if (!WriteAll(fd, data) || (flush && ::fsync(fd) != 0)) {
    result = {TAppendStep::Write, errno};
    // Whatever part went in is taken out again.
    while (::ftruncate(fd, st.st_size) != 0 && errno == EINTR) {
    }
  }
  if (::close(fd) != 0 && result) result = {TAppendStep::Write, errno};
  return result;
}

}  // namespace lumbro
