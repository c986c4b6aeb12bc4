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
#include <functional>
#include <string>
#include <vector>

#include "db/client/IB_Header.h"
#include "rtl/rtlObject.h"

namespace lumbro {

class TIB_Row;
class TIB_RowHost;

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
  int DataSize() const;
  bool IsNullable() const { return FNativeIsNullable; }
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

  // ---- Display -------------------------------------------------------------
  std::string DisplayLabel() const { return FDisplayLabel; }
  void SetDisplayLabel(const std::string& s) { FDisplayLabel = s; }
  std::string GridDisplayLabel() const { return FGridDisplayLabel; }
  void SetGridDisplayLabel(const std::string& s) { FGridDisplayLabel = s; }
  std::string GetDisplayName() const;
  std::string GetGridDisplayName() const;
  int CalcDefaultWidth(bool ForGrid) const;
  virtual int GetDefaultWidth() const { return CalcDefaultWidth(false); }

  // ---- NULL and raw data -----------------------------------------------------
  bool IsNull() const;
  bool IsNotNull() const { return !IsNull(); }
  bool OldIsNull() const;
  // New and old data areas (and indicators) differ.
  bool IsModified() const;
  void SetIsNull(bool Value);
  void Clear() { SetIsNull(true); }
  virtual void SysSetIsNull(bool Value);
  // Raw bytes of the data area (with the indicator for DataSize + 2 bytes).
  std::string ColData() const;
  void SetColData(const std::string& AData);
  std::string AsRawString() const;

  // ---- Text ------------------------------------------------------------------
  virtual std::string GetAsString() const;
  virtual void SetAsString(const std::string& Value);
  std::string AsString() const { return GetAsString(); }

  // ---- Modification protocol ---------------------------------------------------
  void SysBeforeModify();
  void SysAfterModify();
  virtual bool SysInternalChanged() const;

  TIB_ColumnEvent OnBeforeModify;
  TIB_ColumnEvent OnAfterModify;
  TIB_ColumnEvent OnValidate;

 protected:
  int16_t NewInd() const;
  void SetNewInd(int16_t v);
  char* NewData() const { return FNewColumnBuffer; }
  // Makes a parameter's variable nullable, with the monitor line.
  void CoerceNullable(const char* Tag);
  bool GetIsAttributeSet(const std::string& Word) const;
  std::string GetAttributeParams(const std::string& Word) const;

  TAlignment FAlignment = taLeftJustify;
  bool FIsBoolean = false;
  bool FIsText = false;
  bool FIsNumeric = false;
  bool FIsDateTime = false;
  bool FIsBlob = false;
  bool FIsArray = false;
  char FPadChar = '\0';
  bool FBlankIsNull = false;
  int FCharLen = 0;
  std::string FBooleanTrue, FBooleanFalse, FBooleanUnknown;
  std::string FDateOnlyFmt, FTimeOnlyFmt, FDisplayFormat;

 private:
  friend class TIB_Row;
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
  std::string FParamNameOldRefStatus;
  std::string FRelAliasName;
  std::string FDisplayLabel, FGridDisplayLabel;
};

// ---- The class tree ---------------------------------------------------------
// Each class fixes its kind flags here; the value conversions of each
// storage form live with the class.

class TIB_ColumnNumBase : public TIB_Column {
 public:
  TIB_ColumnNumBase(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar);
};
class TIB_ColumnNumeric : public TIB_ColumnNumBase {
 public:
  using TIB_ColumnNumBase::TIB_ColumnNumBase;
};
class TIB_ColumnFloat : public TIB_ColumnNumBase {
 public:
  using TIB_ColumnNumBase::TIB_ColumnNumBase;
};
class TIB_ColumnDouble : public TIB_ColumnNumBase {
 public:
  using TIB_ColumnNumBase::TIB_ColumnNumBase;
};
class TIB_ColumnBoolean : public TIB_ColumnNumBase {
 public:
  using TIB_ColumnNumBase::TIB_ColumnNumBase;
};

// Whole numbers stored in 16, 32 or 64 bits.
class TIB_ColumnIntBase : public TIB_ColumnNumBase {
 public:
  using TIB_ColumnNumBase::TIB_ColumnNumBase;
  std::string GetAsString() const override;
  void SetAsString(const std::string& Value) override;
  int64_t GetValue() const;
  void SetValue(int64_t Value);

 protected:
  virtual int64_t MinValue() const = 0;
  virtual int64_t MaxValue() const = 0;
  virtual int64_t Load() const = 0;
  virtual void Store(int64_t Value) = 0;
};
class TIB_ColumnSmallInt : public TIB_ColumnIntBase {
 public:
  using TIB_ColumnIntBase::TIB_ColumnIntBase;

 protected:
  int64_t MinValue() const override { return INT16_MIN; }
  int64_t MaxValue() const override { return INT16_MAX; }
  int64_t Load() const override;
  void Store(int64_t Value) override;
};
class TIB_ColumnInteger : public TIB_ColumnIntBase {
 public:
  using TIB_ColumnIntBase::TIB_ColumnIntBase;

 protected:
  int64_t MinValue() const override { return INT32_MIN; }
  int64_t MaxValue() const override { return INT32_MAX; }
  int64_t Load() const override;
  void Store(int64_t Value) override;
};
class TIB_ColumnInt64 : public TIB_ColumnIntBase {
 public:
  using TIB_ColumnIntBase::TIB_ColumnIntBase;

 protected:
  int64_t MinValue() const override { return INT64_MIN; }
  int64_t MaxValue() const override { return INT64_MAX; }
  int64_t Load() const override;
  void Store(int64_t Value) override;
};
// 64 bits as two 32-bit words, the high word first.
class TIB_ColumnQuad : public TIB_ColumnIntBase {
 public:
  using TIB_ColumnIntBase::TIB_ColumnIntBase;

 protected:
  int64_t MinValue() const override { return INT64_MIN; }
  int64_t MaxValue() const override { return INT64_MAX; }
  int64_t Load() const override;
  void Store(int64_t Value) override;
};

class TIB_ColumnDateTime : public TIB_Column {
 public:
  TIB_ColumnDateTime(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar);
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
  std::string GetAsString() const override { return GetValue(); }
  void SetAsString(const std::string& Value) override { SetValue(Value); }
  virtual std::string GetValue() const;
  virtual void SetValue(const std::string& Value);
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
  std::string GetAsString() const override;
  void SetAsString(const std::string& Value) override;
  int GetDefaultWidth() const override;
};

class TIB_ColumnBlob : public TIB_Column {
 public:
  TIB_ColumnBlob(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar);
};
class TIB_ColumnBinary : public TIB_ColumnBlob {
 public:
  using TIB_ColumnBlob::TIB_ColumnBlob;
};
class TIB_ColumnMemo : public TIB_ColumnBlob {
 public:
  using TIB_ColumnBlob::TIB_ColumnBlob;
};
class TIB_ColumnBLR : public TIB_ColumnBlob {
 public:
  using TIB_ColumnBlob::TIB_ColumnBlob;
};
class TIB_ColumnArray : public TIB_Column {
 public:
  TIB_ColumnArray(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar);
};

}  // namespace lumbro
