// Millisecond tick count.
#include "platform/plTick.h"

#include <time.h>

namespace lumbro {

// Seconds and nanoseconds from the monotonic clock, joined into whole milliseconds in 64 bits.
uint32_t GetTickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // The cast keeps the low 32 bits, so the count wraps to 0 every 2^32 ms.
  return static_cast<uint32_t>(ms);
}

}  // namespace lumbro
