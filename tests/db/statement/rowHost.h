// A stand-in statement for rows and columns: it describes the variables it
// is given and answers the host's questions from plain fields.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/client/IB_Parse.h"
#include "db/client/IB_Utils.h"
#include "db/statement/IB_Row.h"
#include "rtl/rtlText.h"

namespace lumbro::test {

// One XSQLVAR description that SysDescribeVARList copies into the row's XSQLDA. The three names
// are converted with isc_ident_from_string.
struct VarSpec {
  short type;  // the server's type code (odd: nullable)
  short len;
  short scale = 0;
  short subtype = 0;
  std::string alias = "";
  std::string sqlname = "";
  std::string relname = "";
};

// Fields are public, so a test sets them before building a row and reads the counters afterwards.
// Each override answers from these fields.
class RowHost : public TIB_RowHost {
 public:
  std::vector<VarSpec> vars;
  std::vector<std::string> paramNames;
  std::vector<std::string> calcFields;
  std::map<std::string, std::string> attributes;  // word -> params, for every column
  // Feeds SQLDialect, ConnectionSQLDialect and the quoting in mkVarIdent.
  int dialect = 3;
  bool combine = true;
  uint32_t timeout = 0;
  // Incremented once per LoadCurBuffer call.
  int loads = 0;
  // Incremented once per DoValidateField call, including calls that throw.
  int validations = 0;
  std::string rejectValue;  // DoValidateField raises when a column shows this text
  // Collects OutputToMonitor texts in call order.
  std::vector<std::string> monitor;
  XSQLDA* fields = nullptr;

  bool NeedsPrepare() const override { return false; }
  void Prepare() override {}
  // Copies min(vars.size(), sqld) entries. Extra specs are ignored, and extra XSQLVARs are left as
  // they are. Parameters are named only for a parameter row when paramNames is non-empty.
  void SysDescribeVARList(TIB_Row& Row) override {
    XSQLDA* da = Row.PSQLDA();
    for (std::size_t i = 0; i < vars.size() && static_cast<int>(i) < da->sqld; ++i) {
      XSQLVAR& v = da->sqlvar[i];
      const VarSpec& s = vars[i];
      v.sqltype = s.type;
      v.sqllen = s.len;
      v.sqlscale = s.scale;
      v.sqlsubtype = s.subtype;
      isc_ident_from_string(s.alias, v.aliasname, v.aliasname_length);
      isc_ident_from_string(s.sqlname, v.sqlname, v.sqlname_length);
      isc_ident_from_string(s.relname, v.relname, v.relname_length);
    }
    if (Row.RowType() == rtParam && !paramNames.empty()) Row.NameParams();
  }
  TIB_Column* DoCreateColumn(TIB_Row&, int, XSQLVAR&) override { return nullptr; }
  std::string FullName() const override { return "stmt"; }
  void OutputToMonitor(const std::string& Text) override { monitor.push_back(Text); }
  int SQLDialect() const override { return dialect; }
  int ConnectionSQLDialect() const override { return dialect; }
  // Dialect 3: names that are not plain upper-case identifiers are quoted.
  std::string mkVarIdent(const std::string& Ident) const override {
    // Examples: "Name" becomes "\"Name\"" and "NAME_1" stays as it is. Dialects below 3 never
    // quote, and an empty name comes back unquoted.
    if (dialect < 3) return Ident;
    for (char c : Ident)
      if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_' ||
            c == '$'))
        return "\"" + Ident + "\"";
    return Ident;
  }
  int ConnectionCharID() const override { return 0; }
  std::string ConnectionCharSet() const override { return "NONE"; }
  bool CombineDuplicateParams() const override { return combine; }
  std::vector<std::string> ParsedParamNames() const override { return paramNames; }
  int UnexpandedParamCount() const override { return 0; }
  void ExtractParamName(const std::string& Name, std::string& RelName, std::string& ColName,
                        std::string& OldRefStatus) override {
    // Splits at the first dot. "T.ID" gives RelName "T" and ColName "ID". "ID" gives RelName ""
    // and ColName "ID". "A.B.C" gives "A" and "B.C".
    const auto dot = Name.find('.');
    RelName = dot == std::string::npos ? std::string() : Name.substr(0, dot);
    ColName = dot == std::string::npos ? Name : Name.substr(dot + 1);
    OldRefStatus.clear();
  }
  const XSQLDA* FieldsXSQLDA() const override { return fields; }
  std::string procedure;  // the procedure an EXECUTE PROCEDURE calls
  std::string ExecProcedureName() const override { return procedure; }
  std::vector<std::string> CalculatedFields() const override { return calcFields; }
  bool CalculateAllFields() const override { return false; }
  void DoCalculateField(TIB_Row&, TIB_Column*) override {}
  void LoadCurBuffer(TIB_Row& Row) override {
    ++loads;
    // Record info is created once per node. Later loads only restamp the tick count and set GEN to
    // 1.
    if (!Row.RowNode()->CurRecInfo) Row.RowNode()->CurRecInfo = new TIB_CachedRecInfo();
    Row.RowNode()->CurRecInfo->CurRecLoadedTickCount = GetTickCountNoZero();
    Row.RowNode()->CurRecInfo->CurRecLoadedGEN = 1;
  }
  uint32_t CurBufferTimeout() const override { return timeout; }
  TIB_Row* BindingCursorFields() override { return nullptr; }
  // The column is ignored, so every column sees the same attribute set.
  bool GetIsAttributeSet(const TIB_Column&, const std::string& Word) override { return attributes.count(Word) > 0; }
  std::string GetAttributeParamsEx(const TIB_Column&, const std::string& Word, bool& IsSet) override {
    const auto it = attributes.find(Word);
    IsSet = it != attributes.end();
    return IsSet ? it->second : std::string();
  }
  // Blobs "on the server": contents by id.
  std::map<uint32_t, std::string> blobs;
  // Increases with each PutBlobNodeData call, so ids stay unique within one host.
  uint32_t nextBlobId = 100;
  int blobLoads = 0;
  void GetBlobNodeData(TIB_Row&, XSQLVAR&, const ISC_ARRAY_DESC*, TIB_BlobNode& Node) override {
    ++blobLoads;
    // map::at throws std::out_of_range for an id never stored.
    const std::string& bytes = blobs.at(Node.BlobID.gds_quad_low);
    // The buffer is resized to exactly the blob's length. An empty blob skips the memcpy but still
    // sets both sizes to 0.
    IB_ReallocMem(Node.BlobBuffer, Node.BlobBufLen, static_cast<std::ptrdiff_t>(bytes.size()));
    Node.BlobBufLen = static_cast<int32_t>(bytes.size());
    if (!bytes.empty()) std::memcpy(Node.BlobBuffer, bytes.data(), bytes.size());
    Node.BlobSize = static_cast<int32_t>(bytes.size());
  }
  void PutBlobNodeData(TIB_Row&, XSQLVAR&, const ISC_ARRAY_DESC*, TIB_BlobNode& Node) override {
    Node.BlobID = ISC_QUAD{0, nextBlobId};
    // A zero or negative BlobSize stores an empty string.
    blobs[nextBlobId++] = std::string(static_cast<const char*>(Node.BlobBuffer), Node.BlobSize > 0 ? Node.BlobSize : 0);
  }
  // Returned for every blob column; -1 by default.
  int32_t segLen = -1;
  int32_t GetBlobSegLen(const std::string&, const std::string&) override { return segLen; }
  // Every array: INTEGER [1:3].
  ISC_ARRAY_DESC arrayDesc{8, 0, 4, {}, {}, 1, 0, {{1, 3}}};
  // Every lookup copies the same descriptor, whatever names it is given.
  void LookupArrayBounds(const std::string&, const std::string&, ISC_ARRAY_DESC& Desc) override { Desc = arrayDesc; }
  void DoValidateField(TIB_Row&, TIB_Column& Column) override {
    ++validations;
    // Throws only when rejectValue is non-empty and a non-NULL column shows exactly that text.
    if (!rejectValue.empty() && Column.IsNotNull() && Column.AsString() == rejectValue)
      throw std::runtime_error("rejected");
  }
};

// A row of the host's variables, built as a statement builds it.
inline std::unique_ptr<TIB_Row> MakeRow(RowHost& host, TIB_RowType type) {
  auto row = std::make_unique<TIB_Row>(host, type);
  // The row sizes itself from host.vars, so vars must be filled in before this call.
  row->SysUpdate(static_cast<int>(host.vars.size()));
  return row;
}

// A row of one column of the given variable, with the host's attribute
// entries (name=parameters) if any.
struct OneColumn {
  explicit OneColumn(VarSpec var, std::map<std::string, std::string> attributes = {}, TIB_RowType type = rtField) {
    // Attributes and vars are set before MakeRow because building the row reads them.
    host.attributes = std::move(attributes);
    host.vars = {std::move(var)};
    row = MakeRow(host, type);
    row->SetRowState(rsUnmodified);
  }
  TIB_Column& col() { return *row->Columns(0); }
  // The column's stored bytes.
  std::string Data() { return std::string(col().PSQLVAR()->sqldata, static_cast<size_t>(col().DataSize())); }

  // Declared before row, so row is destroyed first while host still exists.
  RowHost host;
  std::unique_ptr<TIB_Row> row;
};

}  // namespace lumbro::test
