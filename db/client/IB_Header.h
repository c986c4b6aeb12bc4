// Records, handles and constants of the Firebird client API as the database
// layer uses them: those of the installed <ibase.h> (its 64-bit layout) and
// the few the layer adds.
#pragma once

#include <ibase.h>

#include <cstdint>

namespace lumbro {

// Row counts of the last statement; -1 where the server gave no count.
struct TIB_RowsAffected {
  int32_t UpdateCount = -1;
  int32_t DeleteCount = -1;
  int32_t SelectCount = -1;
  int32_t InsertCount = -1;
};

}  // namespace lumbro
