// Millisecond tick arithmetic modulo 2^32.
#include "db/client/IB_Ticks.h"

#include "platform/plTick.h"

namespace lumbro {

uint32_t GetTickCountNoZero() {
  const uint32_t t = GetTickCount();
  return t == 0 ? 1 : t;
}

int64_t GetTickCountDiff(uint32_t aLeading, uint32_t aLagging) {
  // The tick counter wraps at 2^32: the difference is taken modulo 2^32 and
  // read as signed.
  int64_t d = static_cast<int64_t>(aLeading) - static_cast<int64_t>(aLagging);
  if (d >= 2147483648LL) d -= 4294967296LL;
  if (d < -2147483648LL) d += 4294967296LL;
  return d;
}

int64_t GetTickCountDiff(uint32_t aLagging) { return GetTickCountDiff(GetTickCount(), aLagging); }

}  // namespace lumbro
