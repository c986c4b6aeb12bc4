// What a row and its columns ask of the statement that owns them.
//
// TIB_Row and TIB_Column need a few services of their statement (and,
// through it, of its connection and schema cache): describing the
// variables, the parsed parameter names, the calculated-field definitions,
// the name rules of the connection, the column attributes. The statement
// implements this interface; tests implement it with a small stand-in. The
// statement outlives its rows; a row never owns its host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/client/IB_Header.h"
#include "db/client/IB_ParseEx.h"

namespace lumbro {

class TIB_Row;
class TIB_Column;
struct TIB_BlobNode;
class TIB_SchemaCache;
enum TIB_CodingDirection : int;

class TIB_RowHost {
 public:
  virtual ~TIB_RowHost() = default;

  // ---- Life cycle and layout ---------------------------------------------
  // Neither prepared, preparing, unpreparing nor being destroyed.
  virtual bool NeedsPrepare() const = 0;
  // True while prepared (then NeedsPrepare is false): what a row's column
  // lookup asks first, without a call.
  bool HostPrepared() const { return FHostPrepared; }
  virtual void Prepare() = 0;
  // Describes the row's variables into its descriptor area (sqld set).
  virtual void SysDescribeVARList(TIB_Row& Row) = 0;
  // The statement's OnCreateColumn; nullptr when it is not assigned.
  virtual TIB_Column* DoCreateColumn(TIB_Row& Row, int FieldNo, XSQLVAR& Var) = 0;
  // The name used in monitor lines.
  virtual std::string FullName() const = 0;
  // A line to the client monitor (only when its hooks are in).
  virtual void OutputToMonitor(const std::string& Text) = 0;

  // ---- Dialects and names ------------------------------------------------
  virtual int SQLDialect() const = 0;
  virtual int ConnectionSQLDialect() const = 0;
  // The connection's identifier form of a name (quoted where needed).
  virtual std::string mkVarIdent(const std::string& Ident) const = 0;
  // The connection's character set id (0 without a connection).
  virtual int ConnectionCharID() const = 0;
  // The connection's "CHARACTER SET" parameter.
  virtual std::string ConnectionCharSet() const = 0;

  // ---- Parameters ----------------------------------------------------------
  virtual bool CombineDuplicateParams() const = 0;
  // The parameter names parsed from the SQL text, in order.
  virtual std::vector<std::string> ParsedParamNames() const = 0;
  // Parameters of the text not yet expanded into names (0 normally).
  virtual int UnexpandedParamCount() const = 0;
  // The schema cache's split of a parameter name into relation, column and
  // old-reference status.
  virtual void ExtractParamName(const std::string& Name, std::string& RelName, std::string& ColName,
                                std::string& OldRefStatus) = 0;
  // The statement's output variables (nullptr when it has none).
  virtual const XSQLDA* FieldsXSQLDA() const = 0;
  // The procedure an EXECUTE PROCEDURE statement calls, as the system
  // tables hold its name; "" for any other statement. Its parameters that
  // name no relation are named after it, so that their schema facts (the
  // parameter's default) can be looked up.
  virtual std::string ExecProcedureName() const { return std::string(); }

  // ---- Calculated fields and current values ----------------------------------
  // The calculated-field definitions (one XSQLVAR definition text each).
  virtual std::vector<std::string> CalculatedFields() const = 0;
  virtual bool CalculateAllFields() const = 0;
  virtual void DoCalculateField(TIB_Row& Row, TIB_Column* Column) = 0;
  // Fetches the server's current values of the row's record node.
  virtual void LoadCurBuffer(TIB_Row& Row) = 0;
  // Milliseconds after which current values are fetched again; 0 never.
  virtual uint32_t CurBufferTimeout() const = 0;

  // ---- Columns -----------------------------------------------------------------
  // Whether the statement works through a binding cursor; its field row
  // decides the fields' nullability then.
  virtual TIB_Row* BindingCursorFields() = 0;
  virtual bool GetIsAttributeSet(const TIB_Column& Column, const std::string& Word) = 0;
  // The parameters of the column's attribute Word; IsSet tells whether an
  // entry sets the word (the connection-wide defaults do not count).
  virtual std::string GetAttributeParamsEx(const TIB_Column& Column, const std::string& Word, bool& IsSet) = 0;
  // Reads the blob or array whose id the node holds into the node (the
  // statement's transaction; an array's slice as long as its descriptor
  // says, in bytes).
  virtual void GetBlobNodeData(TIB_Row& Row, XSQLVAR& Var, const ISC_ARRAY_DESC* ArrayDesc,
                               TIB_BlobNode& Node) = 0;
  // Writes the node's contents as a new blob or array; the node takes the
  // new id.
  virtual void PutBlobNodeData(TIB_Row& Row, XSQLVAR& Var, const ISC_ARRAY_DESC* ArrayDesc,
                               TIB_BlobNode& Node) = 0;
  // The declared segment length of a blob column (-1 not known).
  virtual int32_t GetBlobSegLen(const std::string& RelName, const std::string& ColName) = 0;
  // The relation and column whose array the parameter ParamNo passes, as
  // the array's bounds are looked up; RelName and ColName come in as the
  // names the parameter was given, which stand unless the statement knows
  // better (a statement written for a dataset knows the column each of its
  // parameters stands for).
  virtual void ArrayParamSource(int /*ParamNo*/, std::string& /*RelName*/, std::string& /*ColName*/) {}
  // The array descriptor of a relation's column (isc_array_lookup_bounds).
  virtual void LookupArrayBounds(const std::string& RelName, const std::string& ColName, ISC_ARRAY_DESC& Desc) = 0;
  // The statement's OnValidateField.
  virtual void DoValidateField(TIB_Row& Row, TIB_Column& Column) = 0;
  // A dataset that is not editing: a column change may put it into edit
  // state and reload the row's buffers, so the column keeps its new value
  // aside meanwhile.
  virtual bool PreservesColumnEdits() const { return false; }
  // The connection's schema cache while connected (nullptr otherwise):
  // the columns' key, default, computed and character-set facts.
  virtual TIB_SchemaCache* GetSchemaCache() { return nullptr; }
  // The domain of a relation's column, empty when the statement does not
  // look domains up.
  virtual std::string GetDomainName(const std::string& /*RelName*/, const std::string& /*SQLName*/) {
    return std::string();
  }
  // The server's facts of the blob whose id the variable holds, without
  // reading it; false when the statement cannot ask.
  virtual bool GetBlobInfo(XSQLVAR&, int32_t& /*MaxSegment*/, int32_t& /*TotalSize*/, int32_t& /*Segments*/,
                           int32_t& /*BlobType*/) {
    return false;
  }
  // The connection's column-coding entry for "RELATION.COLUMN": false when
  // the list is empty or has no such entry.
  virtual bool GetColumnCodingEntry(const std::string& /*Key*/, std::string& /*Value*/) { return false; }
  // The connection's OnColumnCoding on a coded column's stored bytes;
  // false when no handler ran.
  virtual bool DoColumnCoding(std::string& /*Bytes*/, TIB_CodingDirection /*Direction*/,
                              const std::string& /*EncodingKey*/) {
    return false;
  }
  // The trimming a text column starts with, before any list names one.
  virtual TIB_ColumnTrimming DefaultTrimming(const TIB_Column&) { return ctNone; }
  // Whether the statement keeps a column from being edited.
  virtual bool GetColumnIsReadOnly(const TIB_Column&) { return false; }
  // Whether controls bound to the column must not write into it.
  virtual bool GetControlIsReadOnly(const TIB_Column&) { return false; }
 protected:
  bool FHostPrepared = false;  // kept by the host beside its own prepared state
};

}  // namespace lumbro
