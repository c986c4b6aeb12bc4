// TIB_Column: one value of a row, bound to one descriptor variable and to
// its slices of the row's new, old and current buffers.
//
// A row (TIB_Row) creates its columns, owns them and frees them with
// itself; a column never outlives its row. The typed classes below are
// picked by the row from the variable's SQL type. Construction does the
// base steps and each class's own; the row then calls SysLayoutChanged,
// the one step that needs the final class.
//
// Buffer data carry no alignment: the indicator and data are read and
// written with memcpy.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/client/IB_ArraySlice.h"
#include "db/client/IB_Header.h"
#include "db/client/IB_SQLValue.h"
#include "db/client/IB_ParseEx.h"
#include "db/client/IB_Utils.h"
#include "db/statement/IB_Variant.h"
#include "rtl/rtlBcd.h"
#include "rtl/rtlCurrency.h"
#include "rtl/rtlDateTime.h"
#include "rtl/rtlMaskFormat.h"
#include "rtl/rtlObject.h"

namespace lumbro {

class TIB_Row;
class TStringList;
class TIB_RowHost;
struct TIB_BlobNode;
enum TIB_BlobStreamMode : int;
enum TIB_CodingDirection : int;

enum TIB_RowType { rtParam = 0, rtField = 1, rtKey = 2 };
enum TIB_RowState { rsNone = 0, rsUnmodified = 1, rsModified = 2 };
enum TAlignment { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };


class TIB_Column : public TObject {
 public:
  using TIB_ColumnEvent = std::function<void(TIB_Column& Sender)>;

  TIB_Column(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar);
  ~TIB_Column() override = default;
  TIB_Column(const TIB_Column&) = delete;
  TIB_Column& operator=(const TIB_Column&) = delete;

  // Date-only and time-only formats and the other attribute-driven facts.
  virtual void SysLayoutChanged();

  // ---- Identity ----------------------------------------------------------
  TIB_Row& Row() const { return FRow; }
  TIB_RowHost& Statement() const;
  int FieldNo() const { return FFieldNo; }
  XSQLVAR* PSQLVAR() const { return FPXSQLVAR; }
  short SQLType() const { return FPXSQLVAR->sqltype; }
  short SQLScale() const { return FPXSQLVAR->sqlscale; }
  short SQLSubType() const { return FPXSQLVAR->sqlsubtype; }
  short SQLLen() const { return FPXSQLVAR->sqllen; }
  // sqllen, plus the length word of a VARCHAR.
  int DataSize() const { return SQLLen() + (IsVarText(SQLType()) ? 2 : 0); }
  bool IsNullable() const { return FNativeIsNullable; }
  // Lets a NOT NULL column hold NULL in the buffer (the server column
  // stays NOT NULL); false when it already could.
  bool CoerceNullable();
  TAlignment Alignment() const { return FAlignment; }
  bool IsBoolean() const { return FIsBoolean; }
  bool IsText() const { return FIsText; }
  bool IsNumeric() const { return FIsNumeric; }
  bool IsDateTime() const { return FIsDateTime; }
  bool IsBlob() const { return FIsBlob; }
  bool IsArray() const { return FIsArray; }
  char PadChar() const { return FPadChar; }
  bool BlankIsNull() const { return FBlankIsNull; }
  int CharLen() const { return FCharLen; }
  const std::string& BooleanTrueText() const { return FBooleanTrue; }
  const std::string& BooleanFalseText() const { return FBooleanFalse; }
  const std::string& BooleanUnknownText() const { return FBooleanUnknown; }
  const std::string& DateOnlyFmt() const { return FDateOnlyFmt; }
  const std::string& TimeOnlyFmt() const { return FTimeOnlyFmt; }
  bool GetIsDateOnly() const { return !FDateOnlyFmt.empty(); }
  bool GetIsTimeOnly() const { return !FTimeOnlyFmt.empty(); }

  // ---- Names ---------------------------------------------------------------
  std::string SQLName() const;
  std::string RelName() const;
  std::string FieldName() const;
  std::string RelAliasName() const;
  std::string FullFieldName() const;
  std::string FullSQLName() const;
  std::string BestFieldName() const;
  bool ColIdentMatches(const std::string& AName) const;
  bool GetIsCalculated() const;
  const std::string& ParamNameOldRefStatus() const { return FParamNameOldRefStatus; }
  void SetParamNameOldRefStatus(const std::string& s) { FParamNameOldRefStatus = s; }
  void SetRelAliasName(const std::string& s) { FRelAliasName = s; }

  // ---- Schema facts (from the connection's schema cache, loaded once) ----
  // False for calculated and computed columns.
  bool GetIsPrimary() const;
  bool GetIsAlternate() const;
  bool GetIsForeign() const;
  bool GetIsIndexField() const;
  bool GetIsDefaulted() const;
  // A field with the COMPUTED attribute, or a computed server column.
  bool GetComputed() const;
  // A value must be given: NOT NULL unless NOTREQUIRED; a nullable or
  // calculated column only with REQUIRED.
  bool GetRequired() const;
  bool GetReadOnly() const;
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  // Controls bound to the column must not write into it: forced, or by
  // the statement's rule.
  bool GetControlsReadOnly() const;
  bool ForceControlsReadOnly() const { return FForceControlsReadOnly; }
  void SetForceControlsReadOnly(bool Value) { FForceControlsReadOnly = Value; }
  // Outside the statement's FOR UPDATE list: read-only.
  void SetNotInForUpdate(bool Value) { FNotInForUpdate = Value; }
  // The server's default clause of a field ("" none).
  std::string GetDefaultSource() const;
  // The domain of a field column ("" when not known).
  std::string GetDomainName() const;
  // Asks the statement's links to move the focus to this column's control.
  void FocusControl();
  // The encoding the connection's column-coding list names for this
  // column, and its key ("<default>" for an entry without a value; both
  // empty without an entry). The key is a secret: never logged or shown.
  void GetColumnCodingInfo(std::string& EncodingName, std::string& EncodingKey) const;
  // The collation name of the column's text ("" when not known).
  std::string GetCollation() const;
  // The server column's character set id, collation id and length in
  // characters from the schema's character-set list; a CHAR or VARCHAR
  // column not listed there (an expression, RDB$DB_KEY) takes them from its
  // descriptor, a text blob from the connection; -1, -1, 0 for other types.
  int GetNativeCharID() const;
  int GetNativeCollateID() const;
  int GetNativeCharLen() const;

  // ---- SQL text of the type -----------------------------------------------------
  // "VARCHAR( 10 ) CHARACTER SET UTF8", "DECIMAL( 9, 2 )", ...; calculated
  // columns get " /* CLIENT CALCULATED */" unless only the type is asked.
  virtual std::string GetSQLTypeSource(bool OnlyType = false) const;
  // The type alone, as GetSQLTypeSource begins it, without the character
  // set, default or collation: "VARCHAR( 20 )", "NUMERIC( 18, 3 )",
  // "BLOB SUB_TYPE TEXT" (WithSegment adds " SEGMENT SIZE 80"); "" for a
  // type without a text. The connection's attribute entries may be keyed by
  // it (fetSQLType: the part before its bracket).
  std::string SQLTypeText(bool WithSegment = false) const;
  // The character set name of the column's data, found with the native
  // facts above ("" for a type without one).
  std::string NativeCharSet() const;

  // ---- Attribute words (the statement's and the connection's lists) --------
  // Whether the word holds for the column, the connection's defaults
  // (NOCASE, NOTRAILING) included.
  bool GetIsAttributeSet(const std::string& Word) const;
  // The word's parameters; IsSet: an entry of the lists sets the word.
  std::string GetAttributeParamsEx(const std::string& Word, bool& IsSet) const;
  std::string GetAttributeParams(const std::string& Word) const;
  // The column's case-insensitive form for SQL: the NOCASE attribute's
  // expression, with "%UCFN%" as "UPPER( " + full field name + " )" (the
  // whole form when the attribute has no expression); "" when the column
  // is not a NOCASE text column.
  std::string GetNoCaseFieldname() const;
  // Names of the column in other data formats; the layer keeps them for
  // its users and reads them nowhere.
  const std::string& BDEFieldName() const { return FBDEFieldName; }
  void SetBDEFieldName(const std::string& Value) { FBDEFieldName = Value; }
  const std::string& DBFFieldName() const { return FDBFFieldName; }
  void SetDBFFieldName(const std::string& Value) { FDBFFieldName = Value; }

  // ---- Text rules -------------------------------------------------------------
  TIB_CharCase CharCase() const { return FCharCase; }
  void SetCharCase(TIB_CharCase v) { FCharCase = v; }
  TIB_ColumnTrimming Trimming() const { return FTrimming; }
  void SetTrimming(TIB_ColumnTrimming v) { FTrimming = v; }
  // Trimming, then the length check against the character length.
  void SysApplyTrimming(std::string& Text) const { SysApplyTrimming(Text, GetCharID()); }
  void SysApplyCharCase(std::string& Text) const { SysApplyCharCase(Text, GetCharID()); }
  // The same with the column's character set id already at hand.
  void SysApplyTrimming(std::string& Text, int CharID) const;
  void SysApplyCharCase(std::string& Text, int CharID) const;
  // The same rules on wide text.
  void SysApplyTrimmingW(std::u16string& Text) const;
  void SysApplyCharCaseW(std::u16string& Text) const;

  // ---- Display -------------------------------------------------------------
  std::string DisplayLabel() const { return FDisplayLabel; }
  void SetDisplayLabel(const std::string& s) { FDisplayLabel = s; }
  std::string GridDisplayLabel() const { return FGridDisplayLabel; }
  void SetGridDisplayLabel(const std::string& s) { FGridDisplayLabel = s; }
  void SetAlignment(TAlignment v) { FAlignment = v; }
  const std::string& GridTitleHint() const { return FGridTitleHint; }
  void SetGridTitleHint(const std::string& s) { FGridTitleHint = s; }
  // -1: the default width.
  int DisplayWidth() const { return FDisplayWidth; }
  void SetDisplayWidth(int v) { FDisplayWidth = v; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool v) { FVisible = v; }
  bool PreventInserting() const { return FPreventInserting; }
  bool PreventEditing() const { return FPreventEditing; }
  bool PreventSearching() const { return FPreventSearching; }
  void SetPrevent(bool Inserting, bool Editing, bool Searching) {
    FPreventInserting = Inserting;
    FPreventEditing = Editing;
    FPreventSearching = Searching;
  }
  std::string GetDisplayName() const;
  std::string GetGridDisplayName() const;
  int CalcDefaultWidth(bool ForGrid) const;
  // Numbers by FormatFloat, dates by FormatDateTime, other text as a mask
  // (rtlMaskFormat.h); empty: the standard display.
  const std::string& DisplayFormat() const { return FDisplayFormat; }
  void SetDisplayFormat(const std::string& Value);
  // The mask with "%d" and "%t" as the date and time separators; a
  // date-only or time-only column without one gets a generated mask.
  std::string GetEditMask() const;
  void SetEditMask(const std::string& Value) { FEditMask = Value; }
  bool IsMasked() const { return !GetEditMask().empty(); }
  std::string EmptyMaskText() const { return FormatMaskText(GetEditMask(), std::string()); }
  // Through the display format when set, else the edit mask.
  std::string FormatTextWithMask(const std::string& Text) const;
  // CURRENCY attribute: shown with two decimals and the currency text.
  bool IsCurrency() const { return FIsCurrency; }
  // Position in the row's column list; moving clamps to the list.
  int GetIndex() const;
  void SetIndex(int Value);
  virtual int GetDefaultWidth() const { return CalcDefaultWidth(false); }

  // ---- NULL and raw data -----------------------------------------------------
  bool IsNull() const { return NewInd() < 0; }
  bool IsNotNull() const { return !IsNull(); }
  bool OldIsNull() const;
  // New and old data areas (and indicators) differ.
  bool IsModified() const;
  // The 2-byte indicator and the data of the new or the old buffer, as one
  // block of DataSize() + 2 bytes (nullptr without buffers).
  const char* ValueBytes(bool Old) const;
  // Writes such a block into the new buffer, without the modify protocol.
  void SetValueBytes(const char* Block);
  void SetIsNull(bool Value);
  virtual void Clear() { SetIsNull(true); }
  virtual void SysSetIsNull(bool Value);
  // Raw bytes of the data area (with the indicator for DataSize + 2 bytes).
  std::string ColData() const;
  void SetColData(const std::string& AData);
  virtual std::string AsRawString() const;
  // AsRawString of the old buffer ("" when the old value is NULL).
  virtual std::string GetOldAsRawString() const;
  // CHAR and VARCHAR take the bytes as they are, when they fit (else
  // "String truncation: " and the name); other types take them as text
  // of the connection's character set.
  virtual void SetAsRawString(const std::string& Value);
  // Bytes of a blob's contents (-1: not a blob).
  virtual int32_t GetBlobSize() const { return -1; }
  // Whether the value is at hand without asking the server (blobs and
  // arrays may not be).
  virtual bool GetIsLoaded() const { return true; }
  // IsModified, or a changed blob or array value.
  virtual bool GetIsModified() const { return IsModified(); }
  // Only blob columns load from and save to files.
  virtual void LoadFromFile(const std::string& FileName);
  virtual void SaveToFile(const std::string& FileName) const;
  // The character set id of the column's text (-1 none).
  virtual int GetCharID() const;
  // An array column's descriptor (nullptr for others).
  virtual const ISC_ARRAY_DESC* ArrayDesc() const { return nullptr; }

  // ---- Text ------------------------------------------------------------------
  // The text after OnGetText; a set text passes the hand-over of an
  // assignment and OnSetText before the class stores it.
  std::string GetAsString() const;
  void SetAsString(const std::string& Value);
  std::string AsString() const { return GetAsString(); }
  using TIB_ColumnTextEvent = std::function<void(TIB_Column& Sender, std::string& Text)>;
  using TIB_ColumnTextEventW = std::function<void(TIB_Column& Sender, std::u16string& Text)>;
  TIB_ColumnTextEvent OnGetText;
  TIB_ColumnTextEvent OnSetText;
  TIB_ColumnTextEventW OnGetTextW;
  TIB_ColumnTextEventW OnSetTextW;

  // ---- Typed values: through the text form unless the class stores them ----
  // The text as UTF-16 (the program's narrow text is UTF-8).
  virtual std::u16string GetAsWideString() const;
  virtual void SetAsWideString(const std::u16string& Value);
  virtual int32_t GetAsInteger() const;
  virtual void SetAsInteger(int32_t Value);
  virtual int64_t GetAsInt64() const;
  virtual void SetAsInt64(int64_t Value);
  virtual int16_t GetAsSmallint() const;
  virtual void SetAsSmallint(int16_t Value);
  virtual double GetAsDouble() const;
  virtual void SetAsDouble(double Value);
  virtual float GetAsFloat() const;
  virtual void SetAsFloat(float Value);
  virtual long double GetAsExtended() const;
  virtual void SetAsExtended(long double Value);
  virtual Currency GetAsCurrency() const;
  virtual void SetAsCurrency(Currency Value);
  virtual TDateTime GetAsDateTime() const;
  virtual void SetAsDateTime(TDateTime Value);
  virtual TDateTime GetAsDate() const;
  virtual void SetAsDate(TDateTime Value);
  virtual bool GetAsBoolean() const;
  virtual void SetAsBoolean(bool Value);
  // Unsigned 32 bits; "Value out of range" outside 0 .. 4294967295.
  virtual uint32_t GetAsLongWord() const;
  virtual void SetAsLongWord(uint32_t Value);
  // A whole number kept in 64 bits: whole-number text is taken exactly,
  // other number text rounded.
  virtual int64_t GetAsComp() const;
  virtual void SetAsComp(int64_t Value);
  // Exact decimals (zero when NULL or empty).
  virtual TBcd GetAsBCD() const;
  virtual void SetAsBCD(const TBcd& Value);
  // "yyyy/mm/dd hh:nn:ss.zzz0" (IB_Utils.h); a malformed text raises.
  virtual std::string GetAsDateTimeEncodeString() const;
  virtual void SetAsDateTimeEncodeString(const std::string& Value);
  int32_t AsInteger() const { return GetAsInteger(); }
  int64_t AsInt64() const { return GetAsInt64(); }
  // The integer a column of integer storage holds (SMALLINT, INTEGER,
  // BIGINT and the exact numerics on them: the value x 10^-SQLScale()), as
  // stored; false for other storage.
  bool GetStoredInteger(int64_t& Value) const { return LoadSQLInteger(SQLType(), NewData(), Value); }
  int16_t AsSmallint() const { return GetAsSmallint(); }
  double AsDouble() const { return GetAsDouble(); }
  float AsFloat() const { return GetAsFloat(); }
  TDateTime AsDateTime() const { return GetAsDateTime(); }
  TDateTime AsDate() const { return GetAsDate(); }
  bool AsBoolean() const { return GetAsBoolean(); }
  // The value as a variant of the column's kind: Unassigned while the row
  // has no data, Null when NULL.
  virtual Variant GetAsVariant() const;
  // Writes only what differs from the current value (a NULL column always
  // changes); Unassigned and Null clear.
  virtual void SetAsVariant(const Variant& Value);
  Variant AsVariant() const { return GetAsVariant(); }
  // The values of the old buffer (as fetched or last refreshed).
  virtual std::string GetOldAsString() const;
  Variant GetOldAsVariant() const;
  // The server's current value of the row's record (a field row with a
  // record node): Unassigned when the record is gone there, Null when NULL.
  Variant CurValue() const;
  bool CurIsNull() const;
  bool CurIsAbsent() const;
  // Takes the value of another column: booleans as booleans, dates as
  // dates, floating point as such, everything else as text. A NULL source
  // clears. Nil clears.
  void Assign(const TIB_Column* Source);
  void AssignTo(TIB_Column& Dest) const { Dest.Assign(this); }
  // The text shown for the value ("UNKNOWN" for a NULL native boolean).
  virtual std::string GetDisplayText() const;
  // A currency-like scaled numeric (scale >= -4, without NOBCD).
  bool IsCurrencyDataType() const;

  // Three lines: the lower-case field name as a tag, the text, the closing
  // tag; & < > escaped.
  std::string AsXML() const;

  // The texts of a boolean value, with the defaults of the column's kind.
  std::string GetBooleanTrue() const;
  std::string GetBooleanFalse() const;
  std::string GetBooleanUnknown() const;
  // A text as a boolean: equal (any case) to the true text, the false or
  // the unknown text; "0"/"1" in numeric columns; "UNKNOWN".
  bool SysGetAsBoolean(const std::string& Text) const;

  // ---- Modification protocol ---------------------------------------------------
  void SysBeforeModify();
  void SysAfterModify();
  virtual bool SysInternalChanged() const;

  TIB_ColumnEvent OnBeforeModify;
  TIB_ColumnEvent OnAfterModify;
  TIB_ColumnEvent OnValidate;

 protected:
  // The class's own text of the value and its storing of a text.
  virtual std::string SysGetAsString() const;
  virtual void SysSetAsString(const std::string& Value);
  // The wide text events around a class's wide getter and setter.
  std::u16string DoGetTextW(std::u16string Text) const;
  std::u16string DoSetTextW(std::u16string Text);
  int16_t NewInd() const {
    if (!FNewColumnInd) return -1;
    int16_t v;
    std::memcpy(&v, FNewColumnInd, sizeof v);
    return v;
  }
  void SetNewInd(int16_t v) {
    if (FNewColumnInd) std::memcpy(FNewColumnInd, &v, sizeof v);
  }
  char* NewData() const { return FNewColumnBuffer; }
  // Passes the stored bytes of a coded column through the connection's
  // OnColumnCoding (nothing when it is not assigned).
  void ApplyColumnCoding(std::string& Bytes, TIB_CodingDirection Direction, const std::string& EncodingKey) const;
  // Writes `Size` storage bytes as a non-null value within the modification protocol.
  void StoreBytes(const void* Data, std::size_t Size);
  // Makes a parameter's variable nullable, with the monitor line.
  void CoerceNullable(const char* Tag);
  // Writes a non-empty variant; `written` tells whether anything changed.
  void SysSetAsVariant(const Variant& Value, bool& written);
  // Empty text clears a nullable column, and a BLANKISNULL field.
  bool EmptyTextClears() const;
  // The rule above for a trimmed text: false when it is not empty; else
  // the column is cleared or StoreZero stores its zero value.
  bool SetEmptyText(const std::string& Trimmed, const std::function<void()>& StoreZero);
  // Raises "Value out of range" outside 32 bits.
  int32_t CheckedInteger(long double Value) const;
  // How many of Text's bytes (in character set CharID) a CHAR or VARCHAR
  // area takes: all of them when they fit its bytes and its characters;
  // else, with BlanksMayGo, the blanks past the room go as the server
  // drops them; anything else raises "String truncation: " and the name.
  std::size_t FittingTextLength(std::string_view Text, int CharID, bool BlanksMayGo) const;

  TAlignment FAlignment = taLeftJustify;
  bool FIsBoolean = false;
  bool FIsText = false;
  bool FIsNumeric = false;
  bool FIsDateTime = false;
  bool FIsBlob = false;
  bool FIsArray = false;
  char FPadChar = '\0';
  TIB_CharCase FCharCase = ccNormal;
  TIB_ColumnTrimming FTrimming = ctNone;
  bool FBlankIsNull = false;
  int FCharLen = 0;
  std::string FBooleanTrue, FBooleanFalse, FBooleanUnknown;
  std::string FDateOnlyFmt, FTimeOnlyFmt, FDisplayFormat;
  std::string FGridTitleHint, FEditMask;
  int FDisplayWidth = -1;
  bool FVisible = true;
  bool FPreventInserting = false, FPreventEditing = false, FPreventSearching = false;
  bool FIsCurrency = false;
  std::string FBDEFieldName, FDBFFieldName, FNoCaseFieldName;

 private:
  friend class TIB_Row;
  friend class TIB_BlobStream;
  void ApplyTrimming(std::string& Text, bool codePoints) const;
  // Runs a getter against the old buffer.
  template <class F>
  auto WithOldBuffer(F&& f) const;
  template <class F>
  auto WithBuffer(char* Ind, char* Data, F&& f) const;
  // Puts back the indicator and data saved by SysBeforeModify.
  void RestoreBeforeModify();
  std::string Ident(const TIB_Identifier& field, int length) const;

  TIB_Row& FRow;
  int16_t FFieldNo;
  XSQLVAR* FPXSQLVAR;
  char* FOldColumnInd = nullptr;
  char* FNewColumnInd = nullptr;
  char* FCurColumnInd = nullptr;
  char* FOldColumnBuffer = nullptr;
  char* FNewColumnBuffer = nullptr;
  char* FCurColumnBuffer = nullptr;
  bool FNativeIsNullable = true;
  bool FValidating = false;
  bool FBound = false;
  std::vector<char> FValidateBuffer;
  std::vector<char> FPreserveBuffer;
  // Set while a write belongs to a modification already under way.
  bool FInnerWrite = false;
  // While this column is assigned from another, that column's set-text
  // events (narrow and wide) apply to the text handed over.
  const TIB_Column* FSetTextCol = nullptr;
  std::string FParamNameOldRefStatus;
  std::string FRelAliasName;
  std::string FDisplayLabel, FGridDisplayLabel;
  bool FReadOnly = false;
  bool FForceControlsReadOnly = false;
  bool FNotInForUpdate = false;

  enum TIB_ColumnInfoValidFlag { civPrimaryKeys, civUniqueKeys, civForeignKeys, civDefaults, civComputed, civCount };
  // Loads one schema fact once.
  bool CheckInfoValid(TIB_ColumnInfoValidFlag Flag) const;
  mutable bool FColInfoValid[civCount] = {};
  mutable bool FColInfo[civCount] = {};
  mutable std::string FDefaultSource = "--";
  mutable std::string FDomainName;
  mutable bool FDomainLoaded = false;
  mutable bool FDomainLookupHeld = false;
  // GetIsCalculated, once its names were read (-1: not yet): the names of a column's variable do not
  // change while the column lives (a prepare that finds other names makes new columns).
  mutable int8_t FIsCalculated = -1;
  // Loads the four native character-set facts below once (each time while
  // there is no schema cache).
  void GetCharSetFromSchema() const;
  mutable bool FNativeCharLoaded = false;
  mutable int FNativeCharID = -1;
  mutable int FNativeCollateID = -1;
  mutable int FNativeCharLen = 0;
  // The name of the native set ("" for a type without one).
  mutable std::string FNativeCharSet;
};

// ---- The class tree ---------------------------------------------------------
// Each class fixes its kind flags here; the value conversions of each
// storage form live with the class.

class TIB_ColumnNumBase : public TIB_Column {
 public:
  TIB_ColumnNumBase(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar);
  // The base's facts, then the MINVAL and MAXVAL attributes.
  void SysLayoutChanged() override;
  bool CheckMinVal() const { return FCheckMinVal; }
  bool CheckMaxVal() const { return FCheckMaxVal; }
  double MinVal() const { return FMinVal; }
  double MaxVal() const { return FMaxVal; }

 private:
  bool FCheckMinVal = false;
  bool FCheckMaxVal = false;
  double FMinVal = 0;
  double FMaxVal = 0;
};
// An exact numeric: integer (or floating) storage x 10^sqlscale.
class TIB_ColumnNumeric : public TIB_ColumnNumBase {
 public:
  TIB_ColumnNumeric(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar);
  // 64-bit storage: every decimal of the scale ("1.50"); a currency-like
  // numeric: the shortest text ("1.5", "2"); others: the scale's decimals
  // through FmtStr ("1.50000").
  std::string SysGetAsString() const override;
  void SysSetAsString(const std::string& Value) override;
  double GetAsDouble() const override { return static_cast<double>(GetAsExtended()); }
  void SetAsDouble(double Value) override { SetAsExtended(Value); }
  int32_t GetAsInteger() const override;
  void SetAsInteger(int32_t Value) override { SetAsExtended(Value); }
  long double GetAsExtended() const override;
  void SetAsExtended(long double Value) override;
  Currency GetAsCurrency() const override;
  void SetAsCurrency(Currency Value) override;
  TBcd GetAsBCD() const override;
  void SetAsBCD(const TBcd& Value) override;
  // The number format of the value's text: up to 17 digits before the
  // decimal separator, the scale's decimals after it (scale -2:
  // "###############0.00").
  const std::string& FmtStr() const { return FFmtStr; }
  bool NoRoundErr() const { return FNoRoundErr; }
  void SetNoRoundErr(bool Value) { FNoRoundErr = Value; }

 private:
  // The value of 16-, 32-, 64-bit or quad storage; false for floating.
  bool LoadInteger(int64_t& Value) const;

  bool FNoRoundErr = false;
  std::string FFmtStr;
};
class TIB_ColumnFloat : public TIB_ColumnNumBase {
 public:
  using TIB_ColumnNumBase::TIB_ColumnNumBase;
  std::string SysGetAsString() const override;
  void SysSetAsString(const std::string& Value) override;
  float GetAsFloat() const override;
  void SetAsFloat(float Value) override;
  double GetAsDouble() const override { return GetAsFloat(); }
  void SetAsDouble(double Value) override { SetAsFloat(static_cast<float>(Value)); }
};
class TIB_ColumnDouble : public TIB_ColumnNumBase {
 public:
  using TIB_ColumnNumBase::TIB_ColumnNumBase;
  std::string SysGetAsString() const override;
  void SysSetAsString(const std::string& Value) override;
  double GetAsDouble() const override;
  void SetAsDouble(double Value) override;
};
// 16-bit 1/0 (590/591) or 8-bit 1/0 (32764/32765).
class TIB_ColumnBoolean : public TIB_ColumnNumBase {
 public:
  using TIB_ColumnNumBase::TIB_ColumnNumBase;
  std::string SysGetAsString() const override;
  void SysSetAsString(const std::string& Value) override;
  void SetAsBoolean(bool Value) override { SetValue(Value); }
  void SetValue(bool Value);
};

// Whole numbers stored in 16, 32 or 64 bits.
class TIB_ColumnIntBase : public TIB_ColumnNumBase {
 public:
  using TIB_ColumnNumBase::TIB_ColumnNumBase;
  std::string SysGetAsString() const override;
  void SysSetAsString(const std::string& Value) override;
  int32_t GetAsInteger() const override;
  void SetAsInteger(int32_t Value) override { SetValue(Value); }
  int64_t GetAsInt64() const override { return GetValue(); }
  void SetAsInt64(int64_t Value) override { SetValue(Value); }
  int16_t GetAsSmallint() const override;
  void SetAsSmallint(int16_t Value) override { SetValue(Value); }
  double GetAsDouble() const override { return static_cast<double>(GetValue()); }
  int64_t GetValue() const;
  void SetValue(int64_t Value);

 protected:
  virtual int64_t MinValue() const = 0;
  virtual int64_t MaxValue() const = 0;
  // The stored value, in the class's storage form (IB_SQLValue.h).
  virtual int64_t Load() const = 0;
  virtual void Store(int64_t Value) = 0;
};
// One integer class per storage form.
template <short Form>
class TIB_ColumnIntForm : public TIB_ColumnIntBase {
 public:
  using TIB_ColumnIntBase::TIB_ColumnIntBase;

 protected:
  int64_t Load() const override { return LoadSQLIntegerOf<Form>(NewData()); }
  void Store(int64_t Value) override { StoreSQLIntegerOf<Form>(NewData(), Value); }
};
class TIB_ColumnSmallInt : public TIB_ColumnIntForm<SQL_SHORT> {
 public:
  using TIB_ColumnIntForm::TIB_ColumnIntForm;

 protected:
  int64_t MinValue() const override { return INT16_MIN; }
  int64_t MaxValue() const override { return INT16_MAX; }
};
class TIB_ColumnInteger : public TIB_ColumnIntForm<SQL_LONG> {
 public:
  using TIB_ColumnIntForm::TIB_ColumnIntForm;

 protected:
  int64_t MinValue() const override { return INT32_MIN; }
  int64_t MaxValue() const override { return INT32_MAX; }
};
class TIB_ColumnInt64 : public TIB_ColumnIntForm<SQL_INT64> {
 public:
  using TIB_ColumnIntForm::TIB_ColumnIntForm;

 protected:
  int64_t MinValue() const override { return INT64_MIN; }
  int64_t MaxValue() const override { return INT64_MAX; }
};
// 64 bits as two 32-bit words, the high word first.
class TIB_ColumnQuad : public TIB_ColumnIntForm<SQL_QUAD> {
 public:
  using TIB_ColumnIntForm::TIB_ColumnIntForm;

 protected:
  int64_t MinValue() const override { return INT64_MIN; }
  int64_t MaxValue() const override { return INT64_MAX; }
};

// DATE (day number + ServerDateOffset), TIME (1/10000 s since midnight) and TIMESTAMP.
class TIB_ColumnDateTime : public TIB_Column {
 public:
  TIB_ColumnDateTime(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar);
  std::string SysGetAsString() const override;
  void SysSetAsString(const std::string& Value) override;
  TDateTime GetAsDateTime() const override { return GetValue(); }
  void SetAsDateTime(TDateTime Value) override { SetValue(Value); }
  TDateTime GetAsDate() const override;
  void SetAsDate(TDateTime Value) override;
  std::string GetAsDateTimeEncodeString() const override;
  void SetAsDateTimeEncodeString(const std::string& Value) override;
  TDateTime GetValue() const;
  void SetValue(TDateTime Value);
};
class TIB_ColumnDate : public TIB_ColumnDateTime {
 public:
  using TIB_ColumnDateTime::TIB_ColumnDateTime;
};
class TIB_ColumnTime : public TIB_ColumnDateTime {
 public:
  using TIB_ColumnDateTime::TIB_ColumnDateTime;
};
class TIB_ColumnTimeStamp : public TIB_ColumnDateTime {
 public:
  using TIB_ColumnDateTime::TIB_ColumnDateTime;
};

// CHAR: sqllen bytes padded with the pad character.
class TIB_ColumnText : public TIB_Column {
 public:
  TIB_ColumnText(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar);
  std::string SysGetAsString() const override { return GetValue(); }
  void SysSetAsString(const std::string& Value) override { SetValue(Value); }
  std::u16string GetAsWideString() const override;
  void SetAsWideString(const std::u16string& Value) override;
  virtual std::string GetValue() const;
  virtual void SetValue(const std::string& Value);
  // The encoding the column-coding list names for the column ("" none) and
  // its key (a secret: never logged or shown).
  const std::string& EncodingName() const { return FEncodingName; }

 protected:
  // The stored bytes decoded by the column's coding, or encoded to it;
  // nothing without an encoding name.
  void DecodeStored(std::string& Bytes) const;
  void EncodeStored(std::string& Bytes) const;
  // Character case, then trimming.
  std::string ApplyTextRules(std::string Text) const { return ApplyTextRules(std::move(Text), GetCharID()); }
  std::string ApplyTextRules(std::string Text, int CharID) const {
    ApplyTextRulesTo(Text, CharID);
    return Text;
  }
  void ApplyTextRulesTo(std::string& Text, int CharID) const;

 private:
  std::string FEncodingName, FEncodingKey;
};
// VARCHAR: a 16-bit length, then sqllen bytes with the tail padded.
class TIB_ColumnVarText : public TIB_ColumnText {
 public:
  using TIB_ColumnText::TIB_ColumnText;
  std::string GetValue() const override;
  void SetValue(const std::string& Value) override;
};
class TIB_ColumnDB_KEY : public TIB_Column {
 public:
  TIB_ColumnDB_KEY(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar);
  std::string SysGetAsString() const override;
  void SysSetAsString(const std::string& Value) override;
  int GetDefaultWidth() const override;
};

// The blob id lives in the row buffer; the contents in the row's node.
class TIB_ColumnBlob : public TIB_Column {
 public:
  TIB_ColumnBlob(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar);
  std::string SysGetAsString() const override;
  void SysSetAsString(const std::string& Value) override;
  std::string AsRawString() const override;
  std::string GetOldAsRawString() const override;
  void SetAsRawString(const std::string& Value) override;
  int32_t GetBlobSize() const override;
  bool GetIsLoaded() const override;
  bool GetIsModified() const override;
  std::string GetOldAsString() const override;
  std::string GetDisplayText() const override;
  // Wide text in the character set the contents travel in (GetCharID); a
  // character that set lacks is refused.
  std::u16string GetAsWideString() const override;
  void SetAsWideString(const std::u16string& Value) override;
  // The contents to and from a byte stream, a file, another blob column
  // and a string list (its text, lines ending in CR LF).
  void LoadFromStream(std::istream& Stream);
  void SaveToStream(std::ostream& Stream) const;
  void LoadFromFile(const std::string& FileName) override;
  void SaveToFile(const std::string& FileName) const override;
  // A NULL or missing source clears; otherwise its bytes, not NULL unless
  // BLANKISNULL and empty.
  void LoadFromBlob(const TIB_ColumnBlob* Source);
  void SaveToBlob(TIB_ColumnBlob& Target) const { Target.LoadFromBlob(this); }
  virtual void LoadFromStrings(const TStringList& Strings);
  virtual void SaveToStrings(TStringList& Strings) const;
  // A picture's bytes. Sub-types 22 and 24 keep them behind an 8-byte
  // header (16-bit 1, 16-bit 256, 32-bit byte count); saving skips a
  // valid header and otherwise hands out all the bytes.
  void LoadFromGraphic(const std::string& Picture);
  std::string SaveToGraphic() const;
  void SysSetIsNull(bool Value) override;
  bool SysInternalChanged() const override { return true; }
  void SetBlobData(const void* Buffer, int32_t Size);
  // The declared segment length (-1 not known).
  int32_t GetSegLen() const;
  // Empties the value through a write stream (NULL).
  void Clear() override;
  TIB_BlobNode* BlobNode() const { return FBlobNode; }

 protected:
  // The text of stored contents and the contents of a text: decoded and
  // encoded by the column's character set.
  std::string BytesToText(std::string Bytes) const;
  std::string TextToBytes(const std::string& Text) const;
  // The contents' own coding between the stored bytes and those of the
  // character set (none unless a descendant has one).
  virtual void DecodeStored(std::string&) const {}
  virtual void EncodeStored(std::string&) const {}

 private:
  std::string ReadAll() const;
  // The bytes of the old value (the server's, not the edited node's).
  std::string ReadAllOld() const;
  // The cached node of the row holding this column's blob id.
  TIB_BlobNode* CachedNode() const;

  TIB_BlobNode* FBlobNode;
};
class TIB_ColumnBinary : public TIB_ColumnBlob {
 public:
  using TIB_ColumnBlob::TIB_ColumnBlob;
};
// A text blob; its contents pass the connection's column coding when the
// column-coding list names an encoding for it.
class TIB_ColumnMemo : public TIB_ColumnBlob {
 public:
  TIB_ColumnMemo(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar);
  const std::string& EncodingName() const { return FEncodingName; }

 protected:
  void DecodeStored(std::string& Bytes) const override;
  void EncodeStored(std::string& Bytes) const override;

 private:
  std::string FEncodingName, FEncodingKey;
};
class TIB_ColumnBLR : public TIB_ColumnBlob {
 public:
  TIB_ColumnBLR(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar) : TIB_ColumnBlob(ARow, AFieldNo, AVar) { FIsText = true; }
};
// The array id lives in the row buffer; the slice in the row's node.
class TIB_ColumnArray : public TIB_Column {
 public:
  TIB_ColumnArray(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar);
  int GetCharID() const override;
  const ISC_ARRAY_DESC* ArrayDesc() const override { return &FArrayDesc; }
  std::string GetSQLTypeSource(bool OnlyType = false) const override;
  // The slice as bracketed text ("(7, 8, 9)").
  std::string SysGetAsString() const override;
  void SysSetAsString(const std::string& Value) override;
  std::string GetOldAsString() const override;
  // The slice as nested variant arrays (IB_ArrayVariant.h); Unassigned when
  // NULL. Unassigned and Null clear; anything but an array raises.
  Variant GetAsVariant() const override;
  void SetAsVariant(const Variant& Value) override;
  bool SysInternalChanged() const override { return true; }
  void Clear() override;
  int32_t ElementByteLen() const { return FElementByteLen; }
  int32_t ElementCount() const { return FElementCount; }

 private:
  std::vector<char> ReadSlice(TIB_BlobStreamMode Mode) const;
  // Hands out the elements of a slice in order; the slice must outlive it.
  TIB_ArrayReader SliceReader(const std::vector<char>& Slice) const;
  // Collects the elements Fill writes, then stores them as the new value.
  void WriteSlice(const std::function<void(const TIB_ArrayWriter&)>& Fill);

  ISC_ARRAY_DESC FArrayDesc{};
  int32_t FElementByteLen = 0;
  int32_t FElementCount = 0;
};

}  // namespace lumbro
