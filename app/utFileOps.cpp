// File helpers.
#include "app/utFileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/plTimeZone.h"

namespace lumbro {

namespace {

// Clock value of a UTC instant shifted by the bias, milliseconds cut.
TDateTime ClockValue(int64_t seconds, uint32_t nanoseconds, int64_t biasSeconds) {
  return UnixToDateTime(seconds - biasSeconds) + (nanoseconds / 1000000) / MSecsPerDay;
}

}  // namespace

bool GetFileTimes(const std::string& fileName, TDateTime& created, TDateTime& accessed, TDateTime& modified) {
  // Non-blocking, so that a FIFO in the file's place cannot stop the cycle.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct statx st {};
  const bool ok = ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) == 0;
  ::close(fd);
  if (!ok) return false;
  TTimeZoneInformation tzi;
  const int64_t bias = GetTimeZoneInformation(tzi) ? (int64_t{tzi.Bias} + tzi.StandardBias) * 60 : 0;
  if (st.stx_mask & STATX_BTIME) created = ClockValue(st.stx_btime.tv_sec, st.stx_btime.tv_nsec, bias);
  if (st.stx_mask & STATX_ATIME) accessed = ClockValue(st.stx_atime.tv_sec, st.stx_atime.tv_nsec, bias);
  if (st.stx_mask & STATX_MTIME) {
    int64_t local = st.stx_mtime.tv_sec - bias;
    local -= ((local % 60) + 60) % 60;  // cut to the minute
    modified = UnixToDateTime(local);
  }
  return true;
}

}  // namespace lumbro
