// Millisecond tick arithmetic modulo 2^32.
#pragma once

#include <cstdint>

namespace lumbro {

// Millisecond tick count that is never 0.
uint32_t GetTickCountNoZero();
// aLeading - aLagging across the 32-bit wrap of the tick counter.
int64_t GetTickCountDiff(uint32_t aLeading, uint32_t aLagging);
// From aLagging to now.
int64_t GetTickCountDiff(uint32_t aLagging);

}  // namespace lumbro
