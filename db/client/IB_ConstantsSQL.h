// Messages of the string lists and SQL text helpers that the message table
// in IB_Constants.h does not hold yet.
#pragma once

namespace lumbro {

inline constexpr const char* E_StringListMustBeSortedForOp = "Stringlist must be sorted for this operation";
inline constexpr const char* E_InvalidParamValueFormat = "Invalid param value format";
inline constexpr const char* E_IncompleteSingleQuoteLit = "Incomplete single quote literal string";
inline constexpr const char* E_IncompleteDoubleQuoteLit = "Incomplete double quote literal string";

}  // namespace lumbro
