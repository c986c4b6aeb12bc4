// Array slices: the client library's packed run of elements (row-major,
// the last index fastest, described by an ISC_ARRAY_DESC) to and from the
// bracketed text form "((1, 2, 3), CR LF (4, 5, 6))".
//
// Element layouts are the client library's: numbers, dates and times in
// their API form; CHAR elements padded; VARCHAR (37, 38) and CSTRING
// (40, 41) elements as zero-terminated text in a slot of their byte
// length (the installed client exchanges VARCHAR elements that way, not
// with a length word). Errors raise std::runtime_error with the texts
// below.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/client/IB_Header.h"

namespace lumbro {

// Moves one element between the slice and the element buffer, in
// row-major order.
using TIB_ArrayReader = std::function<void(void* ElementBuffer)>;
using TIB_ArrayWriter = std::function<void(const void* ElementBuffer)>;

// The scale of a descriptor (its byte b as b - 256; 0 none).
int SysGetElementScale(const ISC_ARRAY_DESC& Desc);
// Bytes of one element in a slice: the descriptor's length, which the
// server gives in bytes whatever the character set, plus the length word
// of a varying text.
int32_t SysGetElementByteLen(const ISC_ARRAY_DESC& Desc);
int32_t SysGetElementCount(const ISC_ARRAY_DESC& Desc);
// 1-based row-major number of the element at the indexes; 0 outside.
int32_t SysGetElementNo(const ISC_ARRAY_DESC& Desc, const std::vector<int>& Indexes);
// Steps the indexes; false when the first dimension passes its bound.
bool IncrementCurEle(int Dims, int Dim, const std::vector<int>& Upper, const std::vector<int>& Lower,
                     std::vector<int>& Cur);

std::string SysGetElementStr(const void* Element, const ISC_ARRAY_DESC& Desc, int CharId, char PadChar);
// Raises "Unresolved boolean value: <text>" for a boolean it cannot read,
// and "String truncation: <text>" for a text longer than the element.
void SysPutElementStr(const std::string& Text, void* Element, const ISC_ARRAY_DESC& Desc, int CharId, char PadChar);

std::string SysGetSliceArrayStr(const ISC_ARRAY_DESC& Desc, const TIB_ArrayReader& Reader, int CharId,
                                char PadChar);
// Raises "Invalid Slice Value: " + "Too short", "Missing open bracket",
// "Missing separator", "Missing close bracket" or "String truncation".
void SysPutSliceArrayStr(const ISC_ARRAY_DESC& Desc, const TIB_ArrayWriter& Writer, const std::string& Text,
                         int CharId, char PadChar);

}  // namespace lumbro
