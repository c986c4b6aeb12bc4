// The text columns (fixed and varying length, in a character set) and the DB_KEY column.
#include "db/statement/IB_Column.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_SQLValue.h"
#include "db/client/IB_ColumnConvert.h"
#include "db/client/IB_Utils.h"
#include "db/connection/IB_Connection.h"
#include "db/statement/IB_ColumnShared.h"
#include "db/statement/IB_Row.h"
#include "rtl/rtlText.h"

namespace lumbro {

using namespace column_detail;

// ---- Text -----------------------------------------------------------------------------------

TIB_ColumnText::TIB_ColumnText(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar) : TIB_Column(ARow, AFieldNo, AVar) {
  // Marks the column as text for the shared column code.
  FIsText = true;
  // What a prepare that skips the layout lists leaves in force.
  FTrimming = ARow.Statement().DefaultTrimming(*this);
  // The BINARY attribute pads with zero bytes instead of blanks.
  FPadChar = GetIsAttributeSet("BINARY") ? '\0' : ' ';
  if (GetIsAttributeSet("NOCASE")) {
    FNoCaseFieldName = Trim(GetAttributeParams("NOCASE"));
    if (FNoCaseFieldName.empty()) FNoCaseFieldName = "%UCFN%";
  }
  // The character length comes from the width of the set in the low byte of the sub-type. For
  // example, 40 bytes at 4 per character gives 10, and 10 bytes at 3 per character stays 10.
  const int bytesPerChar = GetBytesPerChar(SQLSubType() & 0xFF);
  FCharLen = SQLLen();
  if (bytesPerChar > 1 && FCharLen % bytesPerChar == 0) FCharLen /= bytesPerChar;
  // The coding is read once here. An empty name means every value passes uncoded.
  GetColumnCodingInfo(FEncodingName, FEncodingKey);
}

void TIB_ColumnText::DecodeStored(std::string& Bytes) const {
  if (!FEncodingName.empty()) ApplyColumnCoding(Bytes, cdDecode, FEncodingKey);
}

void TIB_ColumnText::EncodeStored(std::string& Bytes) const {
  if (!FEncodingName.empty()) ApplyColumnCoding(Bytes, cdEncode, FEncodingKey);
}

void TIB_ColumnText::ApplyTextRulesTo(std::string& Text, int CharID) const {
  // Key-fields rows and OCTETS keep their bytes as they are.
  if (Row().IsKeyFields() || CharID == ZUR_OCTETS_ID) return;
  SysApplyCharCase(Text, CharID);
  SysApplyTrimming(Text, CharID);
}

std::u16string TIB_ColumnText::GetAsWideString() const {
  if (IsNull()) return DoGetTextW(std::u16string());
  std::string_view bytes;
  // The descriptor's length is used as a short when the stored text is loaded.
  if (!LoadSQLTextExact(SQLType(), static_cast<short>(SQLLen()), NewData(), bytes))
    throw EIB_Error(const_cast<TIB_ColumnText*>(this), E_StringBufferOverrun);
  std::string stored(bytes);
  DecodeStored(stored);
  // Coding is undone before the character-set decode, and the reverse order is used on store.
  std::u16string text = zurDecodeW(GetCharID(), stored);
  if (!Row().IsKeyFields() && GetCharID() != ZUR_OCTETS_ID) {
    SysApplyCharCaseW(text);
    SysApplyTrimmingW(text);
  }
  return DoGetTextW(std::move(text));
}

void TIB_ColumnText::SetAsWideString(const std::u16string& Value) {
  std::u16string text = DoSetTextW(Value);
  if (!Row().IsKeyFields() && GetCharID() != ZUR_OCTETS_ID) {
    SysApplyCharCaseW(text);
    SysApplyTrimmingW(text);
  }
  // Empty when any character cannot be represented in the column's set.
  std::optional<std::string> encoded = zurEncodeWExact(GetCharID(), text);
  // Never other characters in place of those the set lacks.
  if (!encoded) throw EIB_ColumnError(this, std::string(E_CannotTransliterate) + " " + BestFieldName());
  std::string bytes = std::move(*encoded);
  EncodeStored(bytes);
  // The coded bytes are measured after coding, so the fitted length is in stored bytes.
  const std::size_t n = FittingTextLength(bytes, GetCharID(), true);
  // Wide text never sets NULL: an empty text is an empty value.
  SysBeforeModify();
  SysSetIsNull(false);
  StoreSQLText(SQLType(), static_cast<short>(SQLLen()), NewData(), std::string_view(bytes).substr(0, n), PadChar());
  SysAfterModify();
}

std::string TIB_ColumnText::GetValue() const {
  // A NULL reads as empty text.
  if (IsNull()) return std::string();
  const int charId = GetCharID();
  // A fixed-length column reads its full buffer, padding included; the trimming rules then remove
  // the pad.
  const std::string_view stored(NewData(), static_cast<std::size_t>(SQLLen()));
  // Without coding, the buffer is decoded in place with no copy.
  if (FEncodingName.empty()) return ApplyTextRules(zurDecodeA(charId, stored), charId);
  std::string bytes(stored);
  DecodeStored(bytes);
  return ApplyTextRules(zurDecodeA(charId, bytes), charId);
}

void TIB_ColumnText::SetValue(const std::string& Value) {
  std::string bytes = zurEncodeA(GetCharID(), ApplyTextRules(Value));
  EncodeStored(bytes);
  const std::size_t fitting = FittingTextLength(bytes, GetCharID(), true);
  SysBeforeModify();
  // Decided on the whole coded value before fitting; then nothing is stored and the buffer is only
  // padded.
  const bool null = bytes.empty() && BlankIsNull();
  SysSetIsNull(null);
  StoreSQLText(SQLType(), static_cast<short>(SQLLen()), NewData(),
               std::string_view(bytes).substr(0, null ? 0 : fitting), PadChar());
  SysAfterModify();
}

std::string TIB_ColumnVarText::GetValue() const {
  if (IsNull()) return std::string();
  std::string_view bytes;
  if (!LoadSQLVaryingExact(static_cast<short>(SQLLen()), NewData(), bytes))
    throw EIB_Error(const_cast<TIB_ColumnVarText*>(this), E_StringBufferOverrun);
  const int charId = GetCharID();
  std::string text;
  if (EncodingName().empty()) {
    text = zurDecodeA(charId, bytes);
  } else {
    std::string stored(bytes);
    DecodeStored(stored);
    text = zurDecodeA(charId, stored);
  }
  ApplyTextRulesTo(text, charId);
  return text;
}

void TIB_ColumnVarText::SetValue(const std::string& Value) {
  std::string bytes = zurEncodeA(GetCharID(), ApplyTextRules(Value));
  EncodeStored(bytes);
  const std::size_t n = FittingTextLength(bytes, GetCharID(), true);
  SysBeforeModify();
  // Decided on the fitted length: a value that fits to zero bytes is NULL when blanks mean NULL.
  const bool null = n == 0 && BlankIsNull();
  SysSetIsNull(null);
  StoreSQLText(SQLType(), static_cast<short>(SQLLen()), NewData(), std::string_view(bytes).substr(0, null ? 0 : n),
               PadChar());
  SysAfterModify();
}

// ---- DB_KEY ----------------------------------------------------------------------------------

TIB_ColumnDB_KEY::TIB_ColumnDB_KEY(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar) : TIB_Column(ARow, AFieldNo, AVar) {
  FPadChar = '\0';
  FCharLen = SQLLen();
}

std::string TIB_ColumnDB_KEY::SysGetAsString() const {
  // Two hex digits per stored byte.
  return IsNull() ? std::string() : BinaryToHexText(NewData(), static_cast<std::size_t>(SQLLen()));
}

void TIB_ColumnDB_KEY::SysSetAsString(const std::string& Value) {
  const std::size_t len = static_cast<std::size_t>(SQLLen());
  std::string bytes(len, '\0');
  // The hex text is upper-cased and decoded into a zeroed buffer of exactly SQLLen bytes. An empty
  // text stores zeros and NULL.
  if (!Value.empty()) HexTextToBinary(AnsiUpperCase(Value), bytes.data(), static_cast<std::ptrdiff_t>(len));
  SysBeforeModify();
  SysSetIsNull(Value.empty());
  std::memcpy(NewData(), bytes.data(), len);
  SysAfterModify();
}

int TIB_ColumnDB_KEY::GetDefaultWidth() const {
  const int name = static_cast<int>(Trim(GetDisplayName()).size());
  // Takes the wider of the hex text (two characters per byte) and the display name, at 8 units per
  // character, clamped to 70..200. For example, SQLLen 8 and name "DB_KEY" give max(16, 6) * 8 =
  // 128.
  return std::clamp(std::max(SQLLen() * 2, name) * 8, 70, 200);
}

}  // namespace lumbro
