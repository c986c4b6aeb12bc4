// Scrambling of saved passwords.
#include "db/client/IB_Scramble.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include "db/client/IB_HexText.h"
#include "db/client/IB_Paths.h"
#include "db/client/IB_Registry.h"
#include "rtl/rtlText.h"
#include "rtl/rtlScopeGuard.h"

namespace lumbro {

// The variable is read again on every call, so JumbleString and UnJumbleString use whatever marker
// is in force at that moment; a variable that is set but empty counts as unset and gives the
// built-in marker.
std::string JumblePrefix_v01() {
  const std::string v = GetEnvVariable("LUMBRO_JUMBLE_PREFIX");
  return v.empty() ? std::string(JumblePrefix_v01_Default) : v;
}

namespace {

// XOR is its own inverse, so this one routine both scrambles and unscrambles. Byte i is XORed with
// key byte i mod key length: with a 3-byte key, byte 4 uses key byte 1. Both callers return early
// on an empty key phrase, because the modulo needs a key of at least one byte.
std::string XorWithKey(std::string bytes, const std::string& key) {
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ key[i % key.size()]);
  return bytes;
}

}  // namespace

// The layer's text encoding (zurEncodeA/zurDecodeA) without a character set
// passes the bytes through, so the value's bytes are scrambled as they are.
std::string JumbleString(const std::string& aValue, const std::string& aKeyPhrase, int aAlgorithm) {
  const std::string prefix = JumblePrefix_v01();
  // A value that already begins with the marker comes back as it is, so scrambling a scrambled
  // value twice leaves it scrambled only once.
  if (aKeyPhrase.empty() || aAlgorithm != 1 || aValue.compare(0, prefix.size(), prefix) == 0) return aValue;
  return prefix + RawStringToHexText(XorWithKey(aValue, aKeyPhrase));
}

std::string UnJumbleString(const std::string& aValue, const std::string& aKeyPhrase) {
  const std::string prefix = JumblePrefix_v01();
  // A value without the marker, or one that is only the marker, comes back unchanged, so plain
  // text saved earlier still reads as itself.
  if (aKeyPhrase.empty() || aValue.size() <= prefix.size() || aValue.compare(0, prefix.size(), prefix) != 0) {
    return aValue;
  }
  // The hex text after the marker is turned back into raw bytes, and the same XOR then reverses
  // JumbleString.
  return XorWithKey(HexTextToRawString(std::string_view(aValue).substr(prefix.size())), aKeyPhrase);
}

std::string NewJumbleKey() {
  std::string key;
  while (key.size() < 16) {
    unsigned char buf[32];
    // The call may return fewer bytes than asked for. A signal interruption (EINTR) draws again;
    // any other failure throws.
    const ssize_t n = ::getrandom(buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    // The loop stops at 16 key bytes even in the middle of a buffer, and the unused random bytes
    // are dropped.
    for (ssize_t i = 0; i < n && key.size() < 16; ++i) {
      // Bytes 0 and 255 are skipped, not folded into the range; another byte is drawn in their
      // place.
      if (buf[i] >= 1 && buf[i] <= 254) key += static_cast<char>(buf[i]);  // uniform over 1..254
    }
  }
  return key;
}

std::string GetJumbleKey(TRegistry* aRegistry, int aDefaultSecLevel) {
  TRegistry* reg = aRegistry ? aRegistry : GetGlobalRegistry();
  const TRegRootKey savedRoot = reg->RootKey();
  const std::string savedPath = reg->CurrentPath();
  // The guard runs on every exit from this function, exceptions included. It puts back the root
  // and reopens the saved path. The leading backslash makes the path count from the root; false
  // means a missing key is not created.
  TScopeGuard restore{[&] {
    reg->SetRootKey(savedRoot);
    if (!savedPath.empty()) reg->OpenKey("\\" + savedPath, false);
  }};

  bool haveLevel = false;
  int64_t level = 0;
  std::string key;
  try {
    reg->SetRootKey(JumbleRegKey);
    // The key is first opened read-only. A Level that does not parse as an integer counts as
    // missing, so the code below writes a new level and a new key.
    if (reg->OpenKeyReadOnly(JumbleRegistryKey) && reg->ValueExists("Level")) {
      if (const auto v = TryStrToInt64(reg->ReadString("Level"))) {
        level = *v;
        key = reg->ReadString("JumbleKey");
        haveLevel = true;
      }
    }
  } catch (const std::exception&) {
  }
  if (!haveLevel) {
    try {
      reg->CloseKey();
      // The key is opened with create set. Both values are overwritten: aDefaultSecLevel and a
      // freshly made key. An exception at any step leaves haveLevel false.
      if (reg->OpenKey(JumbleRegistryKey, true)) {
        level = aDefaultSecLevel;
        reg->WriteString("Level", std::to_string(level));
        key = NewJumbleKey();
        reg->WriteString("JumbleKey", key);
        haveLevel = true;
      }
    } catch (const std::exception&) {
    }
  }
  // A failed read and write, or a level of 0 or below, both give "", which JumbleString treats as
  // no scrambling.
  if (!haveLevel || level <= 0) return std::string();
  if (level == 1) return JumblePrefix_v01();
  return key;  // program text without a character set: the bytes as they are
}

}  // namespace lumbro
