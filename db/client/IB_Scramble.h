// Scrambling of saved passwords: the marker, the key phrase kept in the
// registry, and the scrambling itself.
#pragma once

#include <string>

#include "platform/plRegistry.h"

namespace lumbro {

// Built-in marker of scrambled text, also the key phrase of level 1.
inline constexpr const char* JumblePrefix_v01_Default = ".QuIrKy.04.";
// The marker in force: $LUMBRO_JUMBLE_PREFIX when set and not empty, else
// the built-in one.
std::string JumblePrefix_v01();

// Registry key of the scrambling level ("Level", decimal text) and key
// ("JumbleKey", 16 bytes), and the root GetJumbleKey reads it under.
inline constexpr const char* JumbleRegistryKey = "Software\\RUD\\ZUR\\Security";
inline TRegRootKey JumbleRegKey = TRegRootKey::rkCurrentUser;

// The key phrase for saved passwords, from aRegistry (or the shared one)
// under JumbleRegKey: level 0 gives "" (no scrambling), level 1 the marker,
// level 2 and above the stored random key. Without a level the key is made:
// aDefaultSecLevel and a new random key are written. Registry failures are
// silent and give "". The registry's root and open key are restored.
std::string GetJumbleKey(TRegistry* aRegistry, int aDefaultSecLevel);

// The marker followed by the hex text of the value XORed with the repeating
// key phrase (algorithm 1). The value comes back unchanged with an empty key
// phrase, another algorithm, or when it already begins with the marker.
std::string JumbleString(const std::string& aValue, const std::string& aKeyPhrase, int aAlgorithm);
std::string UnJumbleString(const std::string& aValue, const std::string& aKeyPhrase);
// 16 random key bytes, each 1..254, from the system's random source.
std::string NewJumbleKey();

}  // namespace lumbro
