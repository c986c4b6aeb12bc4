// TIB_Connection's services while connected: the database
// characteristics, the check that the attachment is alive, the
// statement-handle cache, alias parameters, identifier quoting and the
// Boolean resolution hook.
#include <cstdio>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_ParseEx.h"
#include "db/client/IB_Phonetic.h"
#include "db/client/IB_Utils.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"

namespace lumbro {

namespace {

// Serves a connected TIB_Connection by reading and caching the database characteristics and by
// checking that the attachment is alive, marking the connection and its transactions lost when it
// is not. It also keeps a cache of DSQL statement handles, loads alias parameters lazily and
// quotes identifiers for the current dialect. Boolean, phonetic and search-buffer parsing go to
// event hooks, with built-in fallbacks where a default exists. A statement handle goes through
// AllocateStmtHandle, is used, and then DeallocateStmtHandle either retires it into
// FStmtHandleCache or frees it through DropStmtHandle. InvalidStmtHandle, with every bit set, is
// treated like an unset handle.
constexpr isc_stmt_handle InvalidStmtHandle = static_cast<isc_stmt_handle>(~isc_stmt_handle{0});

}  // namespace

void TIB_Connection::GetCharacteristics(TIB_ConnectCharacteristics& C) { C = Characteristics(); }

// Throws when disconnected. Otherwise the server is asked only while FCharacteristicsValid is
// false, and the stored copy is returned after that.
const TIB_ConnectCharacteristics& TIB_Connection::Characteristics() {
  if (!Connected()) throw EIB_ConnectionError(this, E_CannotGetCharacteristics);
  if (!FCharacteristicsValid) SysUpdateCharacteristics();
  return FCharacteristics;
}

void TIB_Connection::SysUpdateCharacteristics() {
  CheckSession(true);
  if (IB_Session()->ClientMonitorHooksIn()) IB_Session()->OutputToMonitor(Name() + ".SysUpdateCharacteristics()");
  ReadCharacteristics(*IB_Session(), FdbHandle.Address(), FCharacteristics, this);
  FCharacteristicsValid = true;
}

// Buffer must already have its full size, because the server fills it in place and its size is
// passed as the buffer length. A nonzero status raises through HandleException.
void TIB_Connection::API_Database_Info(const std::string& Items, std::string& Buffer) {
  CheckSession(true);
  ISC_STATUS_ARRAY status = {};
  const ISC_STATUS rc = IB_Session()->isc_database_info(status, FdbHandle.Address(), static_cast<short>(Items.size()),
                                                        Items.data(), static_cast<short>(Buffer.size()), Buffer.data());
  if (rc != 0) IB_Session()->HandleException(this, rc, status, true);
}

bool TIB_Connection::VerifyConnection() {
  // A connection that is not attached counts as verified. Only a failed check that also reports
  // the attachment as lost marks the connection lost; any other failure just returns false.
  if (!Connected()) return true;
  CheckSession(true);
  if (IB_Session()->ClientMonitorHooksIn()) {
    IB_Session()->OutputToMonitor(Name() + ".VerifyConnection()\r\n  dbHandle=" + std::to_string(FdbHandle.Get()));
  }
  bool lost = false;
  const bool ok = VerifyAttachment(*IB_Session(), FdbHandle.Address(), this, lost);
  if (!ok && lost) SetLostConnection();
  return ok;
}

void TIB_Connection::SetLostConnection() {
  FConnectionWasLost = true;
  // Its transactions must not talk to the server on it any more.
  for (TIB_Transaction* t : FTransactionList) t->SetServerConnectionWasLost(true);
}

// ---- Statement-handle cache ---------------------------------------------------------------

void TIB_Connection::AllocateStmtHandle(TIB_StatementHandle& Handle) {
  CheckSession(true);
  // A handle that is set and valid is kept as it is. Otherwise the cache is tried first, and a new
  // handle is allocated only when the cache has none.
  if (Handle && Handle.Get() != InvalidStmtHandle) return;
  Handle.Release();
  if (FStmtHandleCache.Acquire(Handle)) {
    if (IB_Session()->ClientMonitorHooksIn()) {
      IB_Session()->OutputToMonitor(Name() + ".AllocateStmtHandle() Acquired handle " + std::to_string(Handle.Get()) +
                                    " from cache.");
    }
    return;
  }
  Handle = TIB_StatementHandle(IB_Session());
  ISC_STATUS_ARRAY status = {};
  const ISC_STATUS rc = IB_Session()->isc_dsql_allocate_statement(status, FdbHandle.Address(), Handle.Address());
  // The handle is released before raising, so the caller never keeps a handle the server did not
  // allocate.
  if (rc != 0) {
    Handle.Release();
    IB_Session()->HandleException(this, rc, status, true);
  }
}

void TIB_Connection::DropStmtHandle(TIB_StatementHandle& Handle) {
  TIB_Session* session = IB_Session();
  // The server call is made only when both the connection and the handle have a session. Errors
  // are reported without raising, and any exception is swallowed, so dropping a handle never
  // throws.
  if (session && Handle.Session()) {
    try {
      ISC_STATUS_ARRAY status = {};
      const ISC_STATUS rc = Handle.Free(status);
      Handle.Release();
      if (rc != 0) session->HandleException(this, rc, status, false);
    } catch (...) {
      // Freeing a statement handle never raises.
    }
  }
  // One try: a handle whose free failed is of no further use.
  Handle.Release();
}

void TIB_Connection::DeallocateStmtHandle(TIB_StatementHandle& Handle, bool AllowCache) {
  // An unset or invalid handle has nothing to free or cache, so it is only released.
  if (!Handle || Handle.Get() == InvalidStmtHandle) {
    Handle.Release();
    return;
  }
  if (CacheStatementHandles() && AllowCache) {
    // The value is read before Handle is moved into the cache, because the monitor message needs
    // it afterwards.
    const isc_stmt_handle h = Handle.Get();
    FStmtHandleCache.Retire(std::move(Handle));
    if (IB_Session() && IB_Session()->ClientMonitorHooksIn()) {
      IB_Session()->OutputToMonitor(Name() + ".DeallocateStmtHandle() Retired handle " + std::to_string(h) +
                                    " into cache.");
    }
    return;
  }
  DropStmtHandle(Handle);
}

void TIB_Connection::FreeStmtHandleCache(int Keep) {
  // A negative Keep counts as zero. Emptying the cache completely also flushes the schema cache
  // resources, and each handle above Keep is freed through DropStmtHandle.
  if (Keep < 0) Keep = 0;
  if (FStmtHandleCache.Count() == 0) return;
  if (Keep == 0) FlushSchemaCacheResources();
  if (IB_Session() && IB_Session()->ClientMonitorHooksIn()) {
    IB_Session()->OutputToMonitor(Name() + ".FreeStmtHandleCache( " + std::to_string(Keep) + " )");
  }
  FStmtHandleCache.FreeAbove(Keep, [this](TIB_StatementHandle& h) { DropStmtHandle(h); });
}

// ---- Alias, identifiers, Boolean values --------------------------------------------------------

void TIB_Connection::SetAliasName(const std::string& Value) {
  if (Value == FAliasName) return;
  // Dropping the parameters makes the next GetAliasParams look up the new alias.
  FAliasName = Value;
  FAliasParams.reset();
}

TIB_StringList& TIB_Connection::GetAliasParams() {
  // The list is built on the first call. With an empty alias or no lookup hook it stays empty, and
  // it is not rebuilt until the alias changes.
  if (!FAliasParams) {
    FAliasParams = std::make_unique<TIB_StringList>();
    if (!FAliasName.empty() && IB_AliasLookup) IB_AliasLookup(FAliasName, *FAliasParams);
  }
  return *FAliasParams;
}

std::string TIB_Connection::mkIdent(const std::string& Name) {
  // Without a session, reserved tokens are checked.
  const bool check = IB_Session() ? IB_Session()->CheckForReservedTokens() : true;
  return lumbro::mkIdent(SQLDialect(), Name, check);
}

std::string TIB_Connection::mkVarIdent(const std::string& Name) {
  const bool check = IB_Session() ? IB_Session()->CheckForReservedTokens() : true;
  return lumbro::mkVARIdent(SQLDialect(), Name, check);
}

int TIB_Connection::DoResolveBoolean(TObject* Column, const std::string& Text) {
  // Without a hook, any text that reaches here raises. result starts at 0, so a hook that leaves
  // it untouched gives 0.
  if (!OnResolveBoolean) throw EIB_Error(this, E_UnexpectedBooleanValue);
  int result = 0;
  OnResolveBoolean(*this, Column, Text, result);
  return result;
}

std::string TIB_Connection::DoMetaphoneParse(const std::string& Source, int WordLen) {
  std::string result;
  // The hook's result is returned as it is, even when empty, and the built-in metaphone is
  // skipped.
  if (OnMetaphoneParse) {
    OnMetaphoneParse(*this, Source, WordLen, result);
    return result;
  }
  return metaph(Source, WordLen);
}

std::string TIB_Connection::DoSoundExParse(const std::string& Source) {
  std::string result;
  if (OnSoundExParse) {
    OnSoundExParse(*this, Source, result);
    return result;
  }
  return std::to_string(TC_SoundEx(zurEncodeA(FCharID, Source)));
}

std::string TIB_Connection::DoSoundExMaxParse(const std::string& Source) {
  std::string result;
  // The order of preference is the max hook, then the plain SoundEx hook, then the built-in
  // maximal SoundEx.
  if (OnSoundExMaxParse) {
    OnSoundExMaxParse(*this, Source, result);
  } else if (OnSoundExParse) {
    OnSoundExParse(*this, Source, result);
  } else {
    result = std::to_string(TC_SoundExMax(zurEncodeA(FCharID, Source)));
  }
  return result;
}

void TIB_Connection::DoProcessSearchBuffer(TObject* Column, std::string& SearchBuffer, TStringList& WhereClause,
                                           TStringList& Parameters, TStringList& Macros, bool& DefaultHandling) {
  // Without a hook, DefaultHandling keeps the value the caller gave it.
  if (OnProcessSearchBuffer) {
    OnProcessSearchBuffer(*this, Column, SearchBuffer, WhereClause, Parameters, Macros, DefaultHandling);
  }
}

}  // namespace lumbro
