// The process-wide format settings and the number texts that read them.
#include "rtl/rtlFormat.h"

namespace lumbro {

TFormatSettings& FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

}  // namespace lumbro
