// A cursor over the system tables for the statements' own metadata work.
// The schema queries themselves run on the statement core in
// db/connection (IB_SchemaLists.h, IB_SchemaInfo.h).
#pragma once

#include <string>

#include "db/connection/IB_SchemaInfo.h"
#include "db/connection/IB_SchemaLists.h"
#include "db/statement/IB_Cursor.h"

namespace lumbro {

class TStringList;

// A read-only cursor over the system tables: without a transaction it
// takes the connection's schema-cache transaction; its text columns keep
// the default right trimming whatever the connection's setting.
class TIB_SchemaCursor : public TIB_Cursor {
 public:
  explicit TIB_SchemaCursor(TComponent* AOwner = nullptr);
  TIB_Transaction* CheckTransaction(bool RequestStart, TIB_TransactionMode TranMode,
                                    bool MustReturnValidInstance) override;
  bool SysPrepare() override;
  void SysUpdateTrimming(TIB_Column& AField) override;
  // Whether the transaction was already started when the cursor prepared.
  bool TransactionWasStarted() const { return FTransactionWasStarted; }

 protected:
  ~TIB_SchemaCursor() override = default;

 private:
  bool FTransactionWasStarted = true;
};

}  // namespace lumbro
