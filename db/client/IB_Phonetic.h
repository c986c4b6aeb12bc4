// Phonetic keys of text: Soundex as a number, Metaphone as text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumbro {

inline constexpr int SoundExMultiplier = 24;
int32_t TC_SoundEx(std::string_view sourceStr);
// The same key with every remaining 3-bit position set to 7: every key of
// a text that begins with sourceStr lies between TC_SoundEx and this.
int32_t TC_SoundExMax(std::string_view sourceStr);
// The Metaphone key of a, at most lg characters.
std::string metaph(std::string_view a, int lg);

}  // namespace lumbro
