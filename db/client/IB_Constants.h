// The database layer's message table. Texts with %s or %d are format
// strings; fill them with Format() (rtl/rtlText.h).
#pragma once

namespace lumbro {

// String lists
inline constexpr const char* E_DuplicateString = "Duplicate String Error";
inline constexpr const char* E_DuplicateLinkEntry = "Unable to ignore duplicate link entry";
inline constexpr const char* E_StringListMustBeSorted = "Stringlist must be sorted";
inline constexpr const char* E_IndexOutOfBounds = "Index out of bounds";

// Client error report labels, client library and utilities
inline constexpr const char* E_IscErrorCode = "ISC ERROR CODE:";
inline constexpr const char* E_IscErrorMessage = "ISC ERROR MESSAGE:";
inline constexpr const char* E_SqlErrorCode = "SQL ERROR CODE:";
inline constexpr const char* E_SqlErrorMessage = "SQL ERROR MESSAGE:";
inline constexpr const char* E_UnableToLoadClientLibrary = "Unable to load client library";
inline constexpr const char* E_UnableToLocateDllImport = "Unable to locate DLL import %s";
inline constexpr const char* E_InvalidRowsAffectedBuffer = "Invalid RowsAffected buffer";
inline constexpr const char* E_InvalidHexText = "Invalid text in HexTextToBinary";

// Client library file names
inline constexpr const char* ZUR_IBGDS = "libgds.so";
inline constexpr const char* ZUR_IBTOGO = "libibtogo.so";
inline constexpr const char* ZUR_FBCLIENT_DLL = "libfbclient.so.2";
inline constexpr const char* ZUR_FBEMBED_DLL = "libfbembed.so";

}  // namespace lumbro
