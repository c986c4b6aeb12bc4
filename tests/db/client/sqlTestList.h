// A parsed SQL list that answers the statement's questions the way the
// tests set them: macros, EXECUTE BLOCK support, type texts, and a field
// list refinement that takes "expr AS alias" apart.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "db/client/IB_Parse.h"
#include "db/client/IB_SQLStringList.h"

namespace lumbro::test {

class TTestSQLList : public TIB_SQLStringList {
 public:
  bool execBlock = false;
  std::string typeInfo;   // every field's type text ("" = none)
  std::vector<std::string> fieldTypes;  // by field index, before typeInfo
  std::string paramInfo;  // every parameter's type text ("" = none)
  std::map<std::string, std::string> macros;
  int refines = 0;

  bool GetExecBlockSupported() const override { return execBlock; }
  bool GetParamInfo(const std::string&, std::string& ASource) override {
    ASource = paramInfo;
    return !ASource.empty();
  }
  bool GetFieldInfo(int AIndex, std::string& ASource) override {
    ASource = AIndex >= 0 && AIndex < static_cast<int>(fieldTypes.size()) ? fieldTypes[static_cast<size_t>(AIndex)]
                                                                           : typeInfo;
    return !ASource.empty();
  }
  void DoMacroSubstitute(const std::string& Source, std::string& Dest) override {
    Dest = SubstMacros(
        Source, [this](const std::string& name) { return macros[name]; }, "<<", ">>", true);
  }
  void RefineFieldsList(TIB_StringList& FieldsList, TIB_StringList& FieldAlias) override {
    ++refines;
    FieldAlias.Clear();
    for (int i = 0; i < FieldsList.Count(); ++i) {
      const std::string item = stLitCriteria(FieldsList[i], ' ', false);
      const int as = getLitSafeStrPos(" AS ", item, 1, true, true, true);
      if (as == 0) continue;
      const std::string expr = item.substr(0, static_cast<size_t>(as - 1));
      FieldAlias.Add(item.substr(static_cast<size_t>(as + 3)) + "=" + expr);
      FieldsList.SetStrings(i, cvLitCriteria(expr, '#'));
    }
  }
};

}  // namespace lumbro::test
