// The link string list that holds one SQL statement and knows where its
// clauses lie. Each section's begin and end position is computed on first
// request and kept until the text actually changes. The parsed form
// (TIB_ParsedSQLInfo) is the statement converted to server SQL with its
// parameter, field and table lists. The statement's SQL property derives
// from this class and answers the virtual questions it leaves open.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "db/client/IB_StringList.h"

namespace lumbro {

// Section indexes.
inline constexpr int ssSQL = 0;
inline constexpr int ssSelect = 1;
inline constexpr int ssFrom = 2;
inline constexpr int ssWhere = 3;
inline constexpr int ssGroup = 4;
inline constexpr int ssHaving = 5;
inline constexpr int ssUnion = 6;
inline constexpr int ssPlan = 7;
inline constexpr int ssOrder = 8;
inline constexpr int ssForUpdate = 9;
inline constexpr int ssCTE = 10;
inline constexpr int ssExecBlock = 11;
inline constexpr int ssExecProc = 12;
inline constexpr int ssSelFirst = 13;
inline constexpr int ssSelSkip = 14;
inline constexpr int ssRecRows = 15;
inline constexpr int ssReturns = 16;
inline constexpr int ssCodeBegEnd = 17;
inline constexpr int ssSelDistinct = 18;
inline constexpr int ssLowSQLSection = 0;
inline constexpr int ssHighSQLSection = 18;

class TIB_SQLStringList;

class TIB_ParsedSQLInfo {
 public:
  // Converts the source's current text. Source must not be null.
  explicit TIB_ParsedSQLInfo(TIB_SQLStringList* Source);
  TIB_ParsedSQLInfo(const TIB_ParsedSQLInfo&) = delete;
  TIB_ParsedSQLInfo& operator=(const TIB_ParsedSQLInfo&) = delete;

  TIB_SQLStringList* Source() const { return FSource; }
  const std::string& SourceSQL() const { return FSourceSQL; }
  // The server SQL after macro substitution.
  const std::string& ParsedSQL() const { return FParsedSQL; }
  const std::string& GetClientSQL();
  // How many select-list parameters the old parameter order moved behind.
  int ParamCnt() const { return FParamCnt; }
  int CommentLen() const { return FCommentLen; }
  TIB_StringList& ParamsList() { return FParamsList; }
  // The select list's items, refined by the source on first request.
  TIB_StringList& GetFieldsList();
  TIB_StringList& FieldAlias() { return FFieldAlias; }
  TIB_StringList& TablesList() { return FTablesList; }

  // The statement that counts the rows of the source's select; empty when
  // the source is not a select.
  void GetCountSQL(std::string& Result);

 private:
  friend class TIB_SQLStringList;

  TIB_SQLStringList* FSource;
  std::string FSourceSQL;
  std::string FParsedSQL;
  std::string FClientSQL;
  bool FClientSQLMade = false;
  int FParamCnt = 0;
  int FCommentLen = 0;
  TIB_StringList FParamsList;
  TIB_StringList FFieldsList;
  TIB_StringList FFieldAlias;
  TIB_StringList FTablesList;
  bool FFieldsListNeedsRefine = true;
};

class TIB_SQLStringList : public TIB_StringList {
 public:
  TIB_SQLStringList();
  ~TIB_SQLStringList() override;

  // Positions of a section: begin at its keyword, end where the next one
  // starts; -1 when the section is absent. Computed on first request.
  int GetBegPos(int Index);
  int GetEndPos(int Index);
  // The section's text, trimmed; empty when absent.
  std::string GetSQLSection(int Index);

  TIB_ParsedSQLInfo& ParsedSQLInfo();
  bool HasParsedSQLInfo() const { return FParsedSQLInfo != nullptr; }
  // Forgets every position and the parsed form.
  void ParsedSQLClear();
  // Puts another server SQL in place of the parsed one (when there is one).
  void ParsedSQLOverride(const std::string& Value);

  // The text is replaced only when it differs other than in trailing blanks
  // and line ends.
  void SetText(std::string_view text) override;
  void Assign(const TStringList& Source) override;
  // A null source clears the list.
  void Assign(const TStringList* Source);
  void AssignTo(TStringList& Dest) const { Dest.Assign(*this); }
  // Raises "Unsupported": a statement's lines keep their order.
  void CustomSort(const TCompareFunc& compare) override;

  TIB_StringList& JoinLinks() { return FJoinLinks; }
  void SetJoinLinks(const TStringList& Value) { FJoinLinks.Assign(Value); }

  // The range and text of FIRST and SKIP together.
  void GetSQLFirstAndSkip(int& BegPos, int& EndPos, std::string& Value);
  // The values of FIRST and SKIP (empty when absent), without enclosing
  // brackets.
  void GetSQLFirstAndSkip(std::string& FirstVal, std::string& SkipVal);
  // ROWS m [TO n]: m and n (upper-cased outside literals).
  void GetRecordRows(std::string& aRowBeg, std::string& aRowEnd);

  // What the statement answers: the parameter prefix, the old parameter
  // order, EXECUTE BLOCK support, type texts of parameters and fields,
  // macros and the refinement of the field list.
  virtual char GetParamChar() const { return ':'; }
  virtual bool GetOldParameterOrder() const { return false; }
  virtual bool GetExecBlockSupported() const { return false; }
  virtual bool GetParamInfo(const std::string& AName, std::string& ASource);
  virtual bool GetFieldInfo(const std::string& AName, std::string& ASource);
  virtual bool GetFieldInfo(int AIndex, std::string& ASource);
  virtual void DoMacroSubstitute(const std::string& Source, std::string& Dest) { Dest = Source; }
  virtual void RefineFieldsList(TIB_StringList& FieldsList, TIB_StringList& FieldAlias) = 0;

 protected:
  void DoActuallyChanged() override;

 private:
  void UpdatePosData(int Index);
  void SetPos(int Index, int BegPos, int EndPos) {
    FBegPos[static_cast<size_t>(Index)] = BegPos;
    FEndPos[static_cast<size_t>(Index)] = EndPos;
  }
  void SetAbsent(int Index) { SetPos(Index, -1, -1); }

  std::array<int, ssHighSQLSection + 1> FBegPos{};
  std::array<int, ssHighSQLSection + 1> FEndPos{};
  std::unique_ptr<TIB_ParsedSQLInfo> FParsedSQLInfo;
  TIB_StringProperty FJoinLinks;
};

}  // namespace lumbro
