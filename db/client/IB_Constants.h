// The database layer's message table. Texts with %s or %d are format
// strings; fill them with Format() (rtl/rtlText.h).
#pragma once

namespace lumbro {

// String lists
inline constexpr const char* E_DuplicateString = "Duplicate String Error";
inline constexpr const char* E_DuplicateLinkEntry = "Unable to ignore duplicate link entry";
inline constexpr const char* E_StringListMustBeSorted = "Stringlist must be sorted";
inline constexpr const char* E_IndexOutOfBounds = "Index out of bounds";

}  // namespace lumbro
