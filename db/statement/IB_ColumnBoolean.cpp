// The boolean column: the native type and numbers or texts marked BOOLEAN.
#include "db/statement/IB_Column.h"

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "rtl/rtlText.h"

namespace lumbro {

// ---- Booleans -----------------------------------------------------------------------------------

void TIB_ColumnBoolean::SetValue(bool Value) {
  SysBeforeModify();
  SysSetIsNull(false);
  // Bit 0 of the SQL type is the nullable flag, so masking it off compares only the base type. The
  // native boolean takes a two-byte 1 or 0, and any other storage gets 1 or 0 in its first byte.
  if ((SQLType() & ~1) == SQL_BOOLEAN_IB) {
    const int16_t v = Value ? 1 : 0;
    std::memcpy(NewData(), &v, 2);
  } else {
    NewData()[0] = Value ? 1 : 0;
  }
  // SysBeforeModify and SysAfterModify enclose both the null-flag change and the data write, so
  // they see one whole modification.
  SysAfterModify();
}

std::string TIB_ColumnBoolean::SysGetAsString() const {
  // A null reads as "UNKNOWN" whatever texts are configured for true and false.
  if (IsNull()) return "UNKNOWN";
  return GetAsBoolean() ? GetBooleanTrue() : GetBooleanFalse();
}

void TIB_ColumnBoolean::SysSetAsString(const std::string& Value) {
  // Trimming and upper-casing first means " yes " compares as "YES".
  const std::string text = AnsiUpperCase(Trim(Value));
  // SetEmptyText handles an empty text and may run SetValue(false) for it. When it returns true,
  // parsing stops here.
  if (SetEmptyText(text, [this] { SetValue(false); })) return;
  const std::string yes = GetBooleanTrue(), no = GetBooleanFalse(), unknown = GetBooleanUnknown();
  // The configured texts apply only when both the true and the false text are set. Otherwise the
  // fixed word lists below are used.
  if (!BooleanTrueText().empty() && !BooleanFalseText().empty()) {
    // Whole texts only: a fragment such as "N" of "UNKNOWN" is no value.
    if (SameText(text, yes)) return SetValue(true);
    if (SameText(text, no)) return SetValue(false);
    if (!unknown.empty() && SameText(text, unknown)) return SetIsNull(true);
  } else {
    // For example "Y" gives true, "NO" gives false and "NULL" gives null, while "2" matches
    // nothing.
    for (const char* t : {"1", "T", "TRUE", "Y", "YES"})
      if (text == t) return SetValue(true);
    for (const char* t : {"0", "F", "FALSE", "N", "NO"})
      if (text == t) return SetValue(false);
    if (text == "UNKNOWN" || text == "NULL") return SetIsNull(true);
  }
  // Any text that is left, such as "MAYBE", raises an error that includes the upper-cased text.
  throw EIB_Error(this, std::string(E_InvalidBooleanString) + " " + text);
}

}  // namespace lumbro
