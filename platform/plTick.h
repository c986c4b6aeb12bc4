// Millisecond tick count: monotonic, wraps at 2^32 like the system tick.
#pragma once

#include <cstdint>

namespace lumbro {

uint32_t GetTickCount();

}  // namespace lumbro
