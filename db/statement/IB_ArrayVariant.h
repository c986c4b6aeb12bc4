// Array slices as variants: one element, and a whole slice as nested
// variant arrays (one level per dimension, the last index innermost;
// element i of a level stands for the dimension's lower bound + i).
//
// The slice buffer is reached through the reader and writer callbacks of
// IB_ArraySlice.h, one element at a time in row-major order. Errors raise
// std::runtime_error with the texts below.
#pragma once

#include <string>

#include "db/client/IB_ArraySlice.h"
#include "db/statement/IB_Variant.h"

namespace lumbro {

// Numbers without scale as integers, scaled ones as doubles; dates, times
// and timestamps as dates; texts as text; booleans as booleans (a value
// other than 1 or 0 as Unassigned). Raises "Unsupported array variant
// conversion" for other element types.
Variant SysGetElementVar(const void* Element, const ISC_ARRAY_DESC& Desc, int CharId, char PadChar);
// The inverse; "Invalid boolean variant" for a boolean element given
// anything but a boolean, number or text.
void SysPutElementVar(const Variant& Value, void* Element, const ISC_ARRAY_DESC& Desc, int CharId, char PadChar);

Variant SysGetSliceArrayVar(const ISC_ARRAY_DESC& Desc, const TIB_ArrayReader& Reader, int CharId, char PadChar);
// Raises "Dimensions are different" when the nesting depth differs from the
// descriptor's dimensions and "Dimension has different number of elements"
// when a level's size differs from its dimension's extent.
void SysPutSliceArrayVar(const ISC_ARRAY_DESC& Desc, const TIB_ArrayWriter& Writer, const Variant& Value,
                         int CharId, char PadChar);

}  // namespace lumbro
