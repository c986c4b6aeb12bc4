#include "rtl/rtlFormat.h"

namespace lumbro {

TFormatSettings& FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

}  // namespace lumbro
