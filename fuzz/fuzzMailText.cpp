// Fuzzes the reading of a retrieved mail: header fields, encoded words and
// transfer encodings, with what every result must satisfy.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/decoder/klMailText.h"

using namespace lumbro;

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);

  const T_MailText mail = ReadMailText(raw);
  // A body that cannot be read is empty; one that was read ends its lines.
  Check(mail.BodyError.empty() || mail.Body.empty());
  Check(mail.Body.empty() || (mail.Body.size() >= 2 && mail.Body.compare(mail.Body.size() - 2, 2, "\r\n") == 0));
  Check(mail.MessageId.size() <= size);

  (void)DecodeHeaderWords(raw);

  std::string out;
  if (DecodeBase64Transfer(raw, out)) Check(out.size() <= size / 4 * 3);
  if (DecodeQuotedPrintableTransfer(raw, out)) Check(out.size() <= size);
  return 0;
}
