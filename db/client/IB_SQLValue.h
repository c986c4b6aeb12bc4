// How values sit in a descriptor variable's data: VARCHAR lengths and quads
// in the byte order the client library uses, whatever the host.
#pragma once

#include <cstdint>

#include "db/client/IB_Header.h"
#include "db/client/IB_Memory.h"

namespace lumbro {

// A VARYING type (nullable or not).
inline bool IsVarText(short SQLType) { return (SQLType & ~1) == SQL_VARYING; }

// VARCHAR lengths are little-endian.
inline uint16_t LoadLen(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
}

inline void StoreLen(char* p, uint16_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>(v >> 8);
}

// 64 bits as two 32-bit words, the high word first.
inline int64_t LoadQuad(const char* p) {
  const auto high = Load<uint32_t>(p);
  const auto low = Load<uint32_t>(p + 4);
  return static_cast<int64_t>(uint64_t{high} << 32 | low);
}

inline void StoreQuad(char* p, int64_t v) {
  Store(p, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
  Store(p + 4, static_cast<uint32_t>(v));
}

}  // namespace lumbro
