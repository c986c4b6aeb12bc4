// Small helpers that the base column and its typed classes share.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>

#include "db/connection/IB_Connection.h"
#include "db/statement/IB_Row.h"
#include "db/statement/IB_Statement.h"

namespace lumbro::column_detail {

inline constexpr const char* E_StringBufferOverrun = "String buffer overrun";

// The statement behind a row host, when the host is one.
inline TIB_Statement* HostStatement(const TIB_Row& Row) { return dynamic_cast<TIB_Statement*>(&Row.Statement()); }

inline TIB_Connection* HostConnection(const TIB_Row& Row) {
  TIB_Statement* st = HostStatement(Row);
  return st ? st->GetConnection() : nullptr;
}

// A letter or underscore, then letters, digits and underscores.
inline bool IsIdentifierText(const std::string& Text) {
  if (Text.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(Text[0])) return false;
  return std::all_of(Text.begin(), Text.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// The quiet NaN that the layer stores for "NaN" texts.
inline double QuietNaN() { return std::bit_cast<double>(uint64_t{0xFFF8000000000000}); }

// A boolean of the server's own type (either of its two type codes), NULL flag bit ignored.
inline bool IsNativeBoolean(short type) {
  type &= ~1;
  return type == SQL_BOOLEAN || type == SQL_BOOLEAN_IB;
}

}  // namespace lumbro::column_detail
