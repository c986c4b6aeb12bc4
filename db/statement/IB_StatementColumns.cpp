// What the statement tells its columns from the connection's schema cache.
#include <cstdlib>

#include "db/client/IB_Session.h"
#include "db/client/IB_Handles.h"
#include "db/client/IB_SQLValue.h"
#include "db/connection/IB_Transaction.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_SchemaCache.h"
#include "db/statement/IB_Statement.h"
#include "rtl/rtlText.h"

namespace lumbro {

// Gives null when there is no connection or it is not connected, so each lookup below returns its
// empty answer instead of touching the schema cache.
TIB_SchemaCache* TIB_Statement::GetSchemaCache() {
  TIB_Connection* c = GetConnection();
  return c && c->Connected() ? &c->SchemaCache() : nullptr;
}

// The domain name comes back empty unless there is a cache, FRetrieveDomainNames is set and the
// statement is a select; otherwise the cache looks it up by relation and SQL name.
std::string TIB_Statement::GetDomainName(const std::string& RelName, const std::string& SQLName) {
  TIB_SchemaCache* cache = GetSchemaCache();
  if (!cache || !FRetrieveDomainNames || !IsSelectSQL()) return std::string();
  return cache->GetDomainName(RelName, SQLName);
}

// Looks in the blob info list under "REL.COL", each part built with mkVarIdent, and reads its "SL"
// parameter. The result is -1 for an empty name, for no cache, for text that is not a number, and
// for zero, negative or above-INT32_MAX values. For example, "80" gives 80 and "0" gives -1.
int32_t TIB_Statement::GetBlobSegLen(const std::string& RelName, const std::string& ColName) {
  TIB_SchemaCache* cache = GetSchemaCache();
  if (!cache || RelName.empty() || ColName.empty()) return -1;
  // The connection is present here, because GetSchemaCache only returns a cache for a connected
  // connection.
  TIB_Connection* c = GetConnection();
  const std::string value =
      Trim(cache->GetSchemaCacheList(sciBlobInfo).LinkParamValue(c->mkVarIdent(RelName) + "." + c->mkVarIdent(ColName), "SL"));
  const auto n = TryStrToInt64(value);
  return n && *n > 0 && *n <= INT32_MAX ? static_cast<int32_t>(*n) : -1;
}

// Value is written only when true is returned. The result is false without a connection, with an
// empty coding list, or when Key is not in the list.
bool TIB_Statement::GetColumnCodingEntry(const std::string& Key, std::string& Value) {
  TIB_Connection* c = GetConnection();
  if (!c) return false;
  const TIB_StringProperty& list = c->ColumnSetting(TIB_Connection::csColumnCoding);
  if (list.Count() == 0 || list.LinkIndex(Key) < 0) return false;
  Value = list.LinkValues(Key);
  return true;
}

// Without a connection this returns false and never hands Bytes on.
bool TIB_Statement::DoColumnCoding(std::string& Bytes, TIB_CodingDirection Direction, const std::string& EncodingKey) {
  TIB_Connection* c = GetConnection();
  return c && c->DoColumnCoding(Bytes, Direction, EncodingKey);
}

// Opens the blob whose id is in the variable's data buffer and asks the session for its segment
// size, total size, segment count and type. The result is false without a connected connection or
// without data.
bool TIB_Statement::GetBlobInfo(XSQLVAR& Var, int32_t& MaxSegment, int32_t& TotalSize, int32_t& Segments,
                                int32_t& BlobType) {
  TIB_Connection* c = GetConnection();
  if (!c || !c->Connected() || !Var.sqldata) return false;
  // The transaction is requested in blob-reading mode; when none comes back, the open gets a null
  // transaction pointer.
  TIB_Transaction* tr = CheckTransaction(true, tmReadBlob, true);
  ISC_QUAD id = LoadSQLQuadId(Var.sqldata);
  // The blob is closed when it goes, whatever the answer was.
  TIB_BlobHandle blob(&Session());
  TIB_StatusVector status{};
  const ISC_STATUS rc = Session().isc_open_blob2(status.data(), c->GetPdbHandle(), tr ? tr->GetPtrHandle() : nullptr,
                                                 blob.Address(), &id, 0, nullptr);
  if (rc != 0) {
    // The open failure goes to HandleException with its last flag true; if that returns, the
    // output values are left untouched and false is returned.
    Session().HandleException(this, rc, status.data(), true);
    return false;
  }
  Session().GetBlobInfo(MaxSegment, TotalSize, Segments, BlobType, blob.Address(), Var);
  return true;
}

}  // namespace lumbro
