// TIB_SQLStrings: a statement's SQL property. The parsed SQL list asks it
// for the parameter character, the old parameter order, EXECUTE BLOCK
// support, the type texts of parameters and fields, macro substitution and
// the select-list refinement; a list without a statement answers as its
// parent does.
#pragma once

#include <string>

#include "db/client/IB_SQLStringList.h"

namespace lumbro {

class TIB_Statement;

class TIB_SQLStrings : public TIB_SQLStringList {
 public:
  explicit TIB_SQLStrings(TIB_Statement* AStatement = nullptr) : FStatement(AStatement) {}

  TIB_Statement* Statement() const { return FStatement; }
  bool ContainsWildcardColList() const { return FContainsWildcardColList; }
  int ProjectedFieldCount() const { return FProjectedFieldCount; }

  char GetParamChar() const override;
  bool GetOldParameterOrder() const override;
  bool GetExecBlockSupported() const override;
  bool GetParamInfo(const std::string& AName, std::string& ASource) override;
  bool GetFieldInfo(const std::string& AName, std::string& ASource) override;
  bool GetFieldInfo(int AIndex, std::string& ASource) override;
  void DoMacroSubstitute(const std::string& Source, std::string& Dest) override;
  // Takes "AS" and blank-separated aliases apart and expands "*" entries
  // from the statement's table columns.
  void RefineFieldsList(TIB_StringList& FieldsList, TIB_StringList& FieldAlias) override;

  // A list of the same statement changes nothing; any other unprepares the
  // statement first and takes the other statement's column settings.
  void Assign(const TStringList& Source) override;
  void Assign(const TStringList* Source);
  // Assign, then a dataset also takes the other select's WHERE conditions
  // (less the ones it adds itself) as its SQLWhere.
  void AssignWithSearch(TIB_SQLStrings& ASQLStrings);

 private:
  TIB_Statement* FStatement;
  bool FContainsWildcardColList = false;
  int FProjectedFieldCount = 0;
};

// The alias at the end of a select-list entry ("expr AS alias", or
// "column alias" after an operand); empty when there is none. Expr gets
// the entry without it.
std::string SplitSelectAlias(const std::string& Entry, std::string& Expr);

}  // namespace lumbro
