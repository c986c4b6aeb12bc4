// What the statement tells its columns from the connection's schema cache.
#include <cstdlib>

#include "db/connection/IB_Connection.h"
#include "db/connection/IB_SchemaCache.h"
#include "db/statement/IB_Statement.h"
#include "rtl/rtlText.h"

namespace lumbro {

TIB_SchemaCache* TIB_Statement::GetSchemaCache() {
  TIB_Connection* c = GetConnection();
  return c && c->Connected() ? &c->SchemaCache() : nullptr;
}

int32_t TIB_Statement::GetBlobSegLen(const std::string& RelName, const std::string& ColName) {
  TIB_SchemaCache* cache = GetSchemaCache();
  if (!cache || RelName.empty() || ColName.empty()) return -1;
  TIB_Connection* c = GetConnection();
  const std::string value =
      Trim(cache->GetSchemaCacheList(sciBlobInfo).LinkParamValue(c->mkVarIdent(RelName) + "." + c->mkVarIdent(ColName), "SL"));
  const auto n = TryStrToInt64(value);
  return n && *n > 0 && *n <= INT32_MAX ? static_cast<int32_t>(*n) : -1;
}

}  // namespace lumbro
