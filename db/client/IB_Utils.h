// Timestamps, blob/array ids and identifier fields of the client API, the
// date-time text form and thin string wrappers. Stateless; safe on any thread.
//
// The layer's other small services have files of their own (character sets
// and text encoding, character case, numbers as text and scaled integers,
// paths, registry, ...); this header includes them for code that wants the
// whole set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "db/client/IB_CharCase.h"
#include "db/client/IB_CharSetText.h"
#include "db/client/IB_Header.h"
#include "db/client/IB_HexText.h"
#include "db/client/IB_Memory.h"
#include "db/client/IB_Naming.h"
#include "db/client/IB_OSVersion.h"
#include "db/client/IB_Paths.h"
#include "db/client/IB_NumberText.h"
#include "db/client/IB_Phonetic.h"
#include "db/client/IB_Registry.h"
#include "db/client/IB_SQLValue.h"
#include "db/client/IB_Scramble.h"
#include "db/client/IB_Ticks.h"
#include "rtl/rtlCurrency.h"
#include "rtl/rtlDateTime.h"

namespace lumbro {

// ---- Timestamps, ids and identifiers --------------------------------------

TDateTime isc_decode_TDateTime(const ISC_TIMESTAMP& ts);
void isc_encode_TDateTime(TDateTime value, ISC_TIMESTAMP& ts);

bool isc_quad_equal(const ISC_QUAD& a, const ISC_QUAD& b);
bool isc_quad_is_zero(const ISC_QUAD& q);

// The used part of an identifier field: `length` bytes (at most the
// field's), or for a negative length up to the first zero byte.
std::string isc_ident_to_string(const TIB_Identifier& field, int length);
// Stores text cut to the field's size; the rest of the field is zeroed.
void isc_ident_from_string(std::string_view text, TIB_Identifier& field, ISC_SHORT& length);
bool isc_ident_is_match(std::string_view text, const TIB_Identifier& field, int length);

// ---- Date-time text and string wrappers -------------------------------------

// "yyyy/mm/dd hh:nn:ss.zzz0" of a clock value (day 0 = 30 December 1899).
std::string DateTimeToEncodeString(TDateTime aDateTime);
// The inverse. "12/30/1899 00:00" gives 0; a malformed text raises
// std::invalid_argument.
TDateTime EncodeStringToDateTime(const std::string& aValue);

// Thin string wrappers; positions count from 1, as in the SQL helpers.
inline int zurLength(std::string_view s) { return static_cast<int>(s.size()); }
int zurPos(std::string_view substr, std::string_view s);  // 0 when not found
std::string zurCopy(std::string_view s, int index, int count);
void zurDelete(std::string& s, int index, int count);
void zurInsert(std::string_view source, std::string& s, int index);
std::string zurLowerCase(std::string_view s);
std::string zurUpperCase(std::string_view s);

}  // namespace lumbro
