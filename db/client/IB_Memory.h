// Reallocation of malloc'ed blocks and byte-offset pointer steps.
#pragma once

#include <cstddef>
#include <cstring>

namespace lumbro {

// Reallocates a malloc'ed block: nothing when the sizes are equal; else a
// new block of newSize bytes (none for newSize below 1), zero-filled when
// growing, gets the first min(oldSize, newSize) bytes; the old block is freed.
void IB_ReallocMem(void*& ptr, std::ptrdiff_t oldSize, std::ptrdiff_t newSize);

template <class T>
inline void IncPointer(T*& p, std::ptrdiff_t delta) {
  p = reinterpret_cast<T*>(reinterpret_cast<char*>(p) + delta);
}

// Row data and array slices are unaligned: values are read and written
// through memcpy, never through a cast pointer.
template <class T>
inline T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
inline void Store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace lumbro
