// The connection object and its parameter side.
#include "db/connection/IB_Connection.h"

#include <algorithm>

#include "db/client/IB_CharCase.h"
#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Utils.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_SchemaCache.h"
#include "db/connection/IB_Transaction.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// The table is indexed by the cpr* indexes that GetPrm and SetPrm bound to 1..cprMessageFile. Slot
// 0 is unused. Password, role and character set are handled before the table is reached.
const char* const kPrmNames[] = {"",     "USER NAME", "PASSWORD", "SERVER",       "ROLE NAME",   "PATH",
                                 "LICENSE", "SYSDBA",   "ENCRYPT KEY", "CHARACTER SET", "MESSAGE FILE"};

// The first character must be an ASCII letter or underscore, and the rest letters, digits or
// underscores: "Db_1" passes, while "1Db" and "my-db" fail.
bool IsValidIdent(const std::string& s) {
  if (s.empty()) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(s[0])) return false;
  return std::all_of(s.begin(), s.end(), [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

// The value is rounded down to a multiple of 1024, with 1024 as the minimum: 4100 gives 4096, and
// both 500 and 0 give 1024.
int NormalPageSize(int value) { return value < 1024 ? 1024 : value / 1024 * 1024; }

}  // namespace

// ---- Construction and teardown --------------------------------------------------

TIB_Connection::TIB_Connection(TComponent* AOwner) : TIB_Component(AOwner) {
  // One list is made per column-settings slot, and only the attributes list is kept sorted.
  for (auto& list : FColumnSettings) list = std::make_unique<TIB_StringProperty>();
  FColumnSettings[csColumnAttributes]->SetSorted(true);
  FLastOpened = FLastClosed = Now();
  FSchemaCache = std::make_unique<TIB_SchemaCache>(*this);
  // Joining the session registry and the connection list here is undone by the destructor.
  JoinRegistry();
  if (auto* list = Connection_List()) list->Add(this);
}

void TIB_Connection::AdoptHandle(isc_db_handle h) {
  // The current handle is released before the new one replaces it. The new handle is bound to this
  // connection's session, and the raw value is then written into it.
  FdbHandle.Release();
  FdbHandle = TIB_AttachmentHandle(IB_Session());
  *FdbHandle.Address() = h;
}

void TIB_Connection::AdoptHandle(TIB_PooledAttachmentHandle&& h) {
  FdbHandle.Release();
  FdbHandle = TIB_AttachmentHandle(IB_Session(), std::move(h));
}

TIB_Connection::~TIB_Connection() {
  // What Teardown left: nothing may keep this address, and no other thread
  // may find the connection in its session while its members go.
  if (auto* list = Connection_List()) list->Remove(this);
  LeaveSessionRegistry(&TIB_Session::Session_Connections);
  // Links still pointing here get a null back-pointer, so they never reach the destroyed object.
  for (TIB_ConnectionLink* link : FConnectionLinkList) link->FIB_Connection = nullptr;
}

void TIB_Connection::Teardown() {
  if (auto* list = Connection_List()) list->Remove(this);
  // The loop runs over a copy because closing a transaction may change FTransactionList. Each
  // error is swallowed so the rest of the teardown still runs.
  for (TIB_Transaction* t : std::vector<TIB_Transaction*>(FTransactionList)) {
    try {
      t->Close();
    } catch (...) {
      // Teardown never raises.
    }
  }
  try {
    FSchemaCache->FreeResources();
  } catch (...) {
    // Teardown never raises.
  }
  // A failed detach must not escape: the connection goes in any case.
  ForceDisconnect();
  // Transactions are unlinked only after the disconnect, so none loses its connection while it
  // could still be closed.
  for (TIB_Transaction* t : std::vector<TIB_Transaction*>(FTransactionList)) t->SysRemoveConnection(this);
  // Unlinking also runs over a copy, because SetConnection(nullptr) may change
  // FConnectionLinkList.
  for (TIB_ConnectionLink* link : std::vector<TIB_ConnectionLink*>(FConnectionLinkList)) {
    try {
      link->SetConnection(nullptr);
    } catch (...) {
    }
  }
  FConnectionLinkList.clear();
  TIB_Component::Teardown();
}

void TIB_Connection::Notification(TComponent* c, TOperation op) {
  if (op == TOperation::opRemove && c != nullptr) {
    // c may be partly destroyed: compared by address only.
    if (static_cast<const void*>(c) == static_cast<const void*>(FDefaultTransaction)) FDefaultTransaction = nullptr;
    if (FSchemaCache && static_cast<const void*>(c) == static_cast<const void*>(FSchemaCache->TransactionIfMade()))
      FSchemaCache->ForgetTransaction();
  }
  TIB_Component::Notification(c, op);
}

void TIB_Connection::JoinRegistry() { JoinSessionRegistry(&TIB_Session::Session_Connections); }

void TIB_Connection::SetSession(TIB_Session* ASession) {
  // The callback runs on the old session, which drops this connection as its focused or default
  // connection.
  MoveSessionRegistry(ASession, &TIB_Session::Session_Connections, [this](TIB_Session& old) {
    if (old.FocusedConnection() == this) old.SetFocusedConnection(nullptr);
    if (old.DefaultConnection() == this) old.SetDefaultConnection(nullptr);
  });
}

// ---- Params -----------------------------------------------------------------------

void TIB_Connection::CheckNotConnected() {
  // At design time a live connection is disconnected instead of refused. Anywhere else, changing a
  // setting while connected raises.
  if (IsDesigning() && Connected()) Disconnect();
  if (Connected()) throw EIB_ConnectionError(this, E_CannotChangeWhileConnected);
}

void TIB_Connection::SetParamEntry(const std::string& name, const std::string& value) {
  FParams.SetValues(name, value);
}

void TIB_Connection::SetParams(const TStringList& Value) {
  FParams.SetText(Value.Text());
  // A password stays in Params only when the storage asks for it.
  if (IsLoading() && FPasswordStorage != psParams) {
    SetParamEntry("LOCAL PASSWORD", "");
    SetParamEntry("PASSWORD", "");
  }
}

// Local connections may keep their password under "LOCAL PASSWORD"; that
// entry is read and written while it has a value.
std::string TIB_Connection::PasswordEntryName() const {
  // The LOCAL PASSWORD entry is used only for the local protocol and only while it has a value.
  if (Protocol() == cpLocal && !FParams.Values("LOCAL PASSWORD").empty()) return "LOCAL PASSWORD";
  return "PASSWORD";
}

std::string TIB_Connection::GetPrm(int Index) {
  switch (Index) {
    case cprPassword:
      return FParams.Values(PasswordEntryName());
    case cprSQLRole: {
      std::string role = FParams.Values("ROLE NAME");
      if (role.empty()) {
        // Reading the role also migrates the older entries: with only "ROLE=ADMIN" set, ROLE is
        // cleared, ROLE NAME becomes ADMIN, and ADMIN is returned. "ROLE" is checked before "SQL
        // ROLE NAME".
        for (const char* older : {"ROLE", "SQL ROLE NAME"}) {
          const std::string v = FParams.Values(older);
          if (v.empty()) continue;
          SetParamEntry(older, "");
          SetParamEntry("ROLE NAME", v);
          return v;
        }
      }
      return role;
    }
    case cprCharSet:
      // While connected this returns the character set the attach used. Otherwise it returns the
      // upper-cased parameter.
      return Connected() ? FConnectedCharSet : AnsiUpperCase(FParams.Values("CHARACTER SET"));
    default:
      if (Index < 1 || Index > cprMessageFile) return std::string();
      return FParams.Values(kPrmNames[Index]);
  }
}

void TIB_Connection::SetPrm(int Index, const std::string& Value) {
  // An index out of range is ignored before the connected check, so it never raises.
  if (Index < 1 || Index > cprMessageFile) return;
  CheckNotConnected();
  switch (Index) {
    case cprPassword:
      SetParamEntry(PasswordEntryName(), Value);
      break;
    case cprSQLRole:
      SetParamEntry("ROLE NAME", Value);
      // Setting the role clears the older entries, so GetPrm will not migrate them over the new
      // value.
      SetParamEntry("ROLE", "");
      SetParamEntry("SQL ROLE NAME", "");
      break;
    case cprCharSet:
      SetParamEntry("CHARACTER SET", AnsiUpperCase(Value));
      break;
    default:
      SetParamEntry(kPrmNames[Index], Value);
      break;
  }
}

TIB_Protocol TIB_Connection::Protocol() const {
  // The comparison ignores case, and any other value, including an empty one, is local.
  const std::string v = AnsiUpperCase(FParams.Values("PROTOCOL"));
  if (v == "NETBEUI") return cpNetBEUI;
  if (v == "TCP/IP") return cpTCP_IP;
  if (v == "NOVELL") return cpNovell;
  return cpLocal;
}

void TIB_Connection::SetProtocol(TIB_Protocol Value) {
  CheckNotConnected();
  static const char* const words[] = {"", "NETBEUI", "TCP/IP", "NOVELL"};
  // The empty word removes the entry, and Protocol reads that back as local.
  SetParamEntry("PROTOCOL", words[Value]);
}

TIB_DPBFlag TIB_Connection::GetDPBFlag(const char* entry, const char* yes, const char* no) const {
  // The value is upper-cased, so yes and no must be given in upper case to match.
  const std::string v = AnsiUpperCase(FParams.Values(entry));
  if (v == yes) return dpbTrue;
  if (v == no) return dpbFalse;
  return dpbDefault;
}

void TIB_Connection::SetDPBFlag(const char* entry, const char* yes, const char* no, TIB_DPBFlag v) {
  CheckNotConnected();
  // dpbDefault writes an empty value.
  SetParamEntry(entry, v == dpbTrue ? yes : v == dpbFalse ? no : "");
}

int TIB_Connection::PageSize() {
  if (Connected()) {
    TIB_ConnectCharacteristics c;
    GetCharacteristics(c);
    return c.dbPage_Size;
  }
  const std::string v = Trim(FParams.Values("PAGE SIZE"));
  // A missing or unparsable entry gives 1024, and any other value is normalised: "5000" gives
  // 4096.
  return v.empty() ? 1024 : NormalPageSize(StrToIntDef(v, 1024));
}

void TIB_Connection::SetPageSize(int Value) {
  Value = NormalPageSize(Value);
  const std::string stored = Trim(FParams.Values("PAGE SIZE"));
  if (!stored.empty() && stored == std::to_string(Value)) return;
  // The value is normalised first, so 8000 is stored as 7168. 1024 is stored as an empty entry
  // because that is what an empty entry reads back as, and an unchanged value writes nothing.
  SetParamEntry("PAGE SIZE", Value == 1024 ? std::string() : std::to_string(Value));
}

int TIB_Connection::SQLDialect() {
  if (Connected()) return Characteristics().dbSQLDialect;
  // A missing entry, or one below 1, gives 3: "0" reads as 3.
  const int v = StrToIntDef(Trim(FParams.Values("SQL DIALECT")), 3);
  return v < 1 ? 3 : v;
}

// Unlike the other setters, this one neither checks the connection state nor validates the value.
void TIB_Connection::SetSQLDialect(int Value) { SetParamEntry("SQL DIALECT", std::to_string(Value)); }

int TIB_Connection::SweepInterval() {
  if (Connected()) {
    TIB_ConnectCharacteristics c;
    GetCharacteristics(c);
    return c.dbSweep_Interval;
  }
  return StrToIntDef(Trim(FParams.Values("SWEEP INTERVAL")), 0);
}

void TIB_Connection::SetSweepInterval(int Value) {
  if (StrToIntDef(Trim(FParams.Values("SWEEP INTERVAL")), 0) == Value) return;
  // An interval of 0 empties the entry, which reads back as 0.
  SetParamEntry("SWEEP INTERVAL", Value == 0 ? std::string() : std::to_string(Value));
}

// ---- Password -----------------------------------------------------------------------

std::string TIB_Connection::Password() {
  // The in-memory password takes precedence unless the storage is psParams.
  if (!FPassword.empty() && FPasswordStorage != psParams) return FPassword;
  return GetPrm(cprPassword);
}

void TIB_Connection::SetPassword(const std::string& Value) {
  FPassword = Value;
  const std::string entry = PasswordEntryName();
  // FPassword is always set. The Params entry gets the value only with psParams and is blanked
  // otherwise.
  SetParamEntry(entry, FPasswordStorage == psParams ? Value : std::string());
}

bool TIB_Connection::IsSavedPasswordStored() const {
  if (FPasswordStorage == psNone || FPasswordStorage == psParams) return false;
  // The const_cast is needed because Password is not const. None and Params storage never count as
  // a saved password.
  return !const_cast<TIB_Connection*>(this)->Password().empty();
}

std::string TIB_Connection::PasswordKeyPhrase() {
  switch (FPasswordStorage) {
    case psKeyFromUserReg:
    case psKeyFromMachineReg: {
      std::string key;
      const TRegRootKey root =
          FPasswordStorage == psKeyFromUserReg ? TRegRootKey::rkCurrentUser : TRegRootKey::rkLocalMachine;
      // Never store or read a password with a key that is not the stored one.
      if (!GetSavedPasswordKey(root, key)) throw EIB_ConnectionError(this, E_PasswordKeyUnavailable);
      return key;
    }
    case psKeyFromEnviron: {
      const std::string key = GetEnvVariable("ZUR_PASSKEY");
      // An empty or unset ZUR_PASSKEY falls back to the same prefix that the other storages use.
      return key.empty() ? JumblePrefix_v01() : key;
    }
    default:
      return JumblePrefix_v01();
  }
}

std::string TIB_Connection::GetSavedPassword() {
  switch (FPasswordStorage) {
    case psNone:
      return std::string();
    case psParams:
      return GetPrm(cprPassword);
    default: {
      const std::string password = Password();
      // An empty password is returned as empty, not jumbled. Any other password is jumbled with
      // the storage's key phrase, which SetSavedPassword uses to undo it.
      if (password.empty()) return std::string();
      return JumbleString(password, PasswordKeyPhrase(), 1);
    }
  }
}

void TIB_Connection::SetSavedPassword(const std::string& S) {
  switch (FPasswordStorage) {
    case psNone:
      // With no storage, the text is unjumbled with an empty key phrase.
      SetPassword(UnJumbleString(S, std::string()));
      break;
    case psParams:
      SetParamEntry(PasswordEntryName(), S);
      break;
    default:
      // An empty saved text clears the password without asking for a key phrase, so a missing
      // registry key does not raise in that case.
      SetPassword(S.empty() ? S : UnJumbleString(S, PasswordKeyPhrase()));
      break;
  }
}

// ---- Database name ------------------------------------------------------------------

std::string TIB_Connection::GetDatabase() const {
  const std::string server = FParams.Values("SERVER");
  const std::string path = FParams.Values("PATH");
  // For server "db1" and path "/srv/a.fdb": TCP/IP gives "db1:/srv/a.fdb", NetBEUI gives
  // "\\db1\/srv/a.fdb", Novell gives "db1@/srv/a.fdb", and local gives the local prefix followed
  // by the path.
  switch (Protocol()) {
    case cpNetBEUI:
      return "\\\\" + server + "\\" + path;
    case cpTCP_IP:
      // Without a server the path alone: the client opens it locally.
      return server.empty() ? path : server + ":" + path;
    case cpNovell:
      return server + "@" + path;
    default:
      return FLocalDatabasePrefix + path;
  }
}

void TIB_Connection::SetDatabase(const std::string& S) {
  TIB_Protocol protocol = cpLocal;
  std::string server, path;
  // The protocol starts as local and is passed by reference, so SetProtocol writes whatever
  // protocol the split returns. Each setter checks the connection state, so a live connection
  // raises outside design time.
  ExtractConnectInfo(S, protocol, server, path);
  SetPrm(cprServer, server);
  SetProtocol(protocol);
  SetPrm(cprPath, path);
}

std::string TIB_Connection::DatabaseName() const { return FDatabaseName.empty() ? GetDatabase() : FDatabaseName; }

void TIB_Connection::SetDatabaseName(const std::string& Value) {
  if (IsLoading()) {
    // While loading, the name is kept and applied later by SysConnectAfterLoad.
    FDatabaseNameLoaded = Value;
    return;
  }
  // "/" too: a Linux path such as /srv/db/lumbro has none of the others.
  if (Value.find_first_of(".\\:@/") != std::string::npos) {
    SetDatabase(Value);
    return;
  }
  // An empty value does not clear an existing name.
  if (Value.empty() || Value == FDatabaseName) return;
  if (!IsValidIdent(Value)) throw EIB_ConnectionError(this, E_InvalidDatabaseName);
  std::string name = Value;
  if (TIB_Session* s = IB_Session()) {
    // The name is made unique in the session with a suffix: if "Main" is taken it becomes
    // "Main_1", then "Main_2", and so on.
    for (int n = 1;; ++n) {
      TIB_Connection* other = s->GetConnectionByName(name);
      if (!other || other == this) break;
      name = Value + "_" + std::to_string(n);
    }
  }
  FDatabaseName = name;
}

// ---- Connecting --------------------------------------------------------------------------

void TIB_Connection::ForceDisconnect() {
  // There are at most three attempts, and they stop as soon as the connection is closed. Errors
  // are swallowed, so the connection may still be open afterwards.
  for (int attempt = 0; attempt < 3 && Connected(); ++attempt) {
    try {
      Disconnect();
    } catch (...) {
      // Each attempt may fail; the next one tries again.
    }
  }
}

void TIB_Connection::SetConnected(bool Value) {
  // As Connect: an attachment of a library closed on another thread is
  // ended here before a new one is made.
  if (Value && FClientLibClosed.exchange(false, std::memory_order_acq_rel)) ForceDisconnect();
  if (Value == Connected()) return;
  if (Value) {
    SysConnect(false);
  } else {
    SysDisconnect();
  }
}

bool TIB_Connection::IsConnectedStored() const {
  return Connected() && IB_Session() && IB_Session()->StoreActive();
}

void TIB_Connection::SysConnectAfterLoad() {
  if (!FDatabaseNameLoaded.empty()) {
    // The deferred name is cleared before it is applied, so it is applied only once even if
    // SetDatabaseName raises.
    const std::string name = FDatabaseNameLoaded;
    FDatabaseNameLoaded.clear();
    SetDatabaseName(name);
  }
  // The flag stays set when SysConnect returns false, so a later call tries again.
  if (FConnectAfterLoad && SysConnect(false)) FConnectAfterLoad = false;
}

// ---- Default character set and default transaction -------------------------------------

// The first entry of the schema cache's character-set information, which
// asks the database (not this function) for it.
std::string TIB_Connection::GetDefaultCharSet() {
  if (!Connected()) return std::string();
  // The name is cached until InvalidateCachedInformation clears it. An empty result is asked for
  // again on every call.
  if (FDefaultCharSet.empty() && FSchemaCache) {
    const TIB_StringList& info = FSchemaCache->GetSchemaCacheList(sciCharacterSetInfo);
    FDefaultCharSet = Trim(info.LinkParamValue("ZUR$DATABASE.ZUR$DEF_CHAR_SET_NAME", "CS"));
  }
  return FDefaultCharSet;
}

TIB_Transaction* TIB_Connection::DefaultTransaction() {
  if (!FDefaultTransaction) {
    CheckSession(false);
    // The default transaction is made on demand when there is no session, or when the session
    // allows default transactions.
    if (!IB_Session() || IB_Session()->AllowDefaultTransaction()) AcquireDefaultTransaction();
  }
  return FDefaultTransaction;
}

void TIB_Connection::AcquireDefaultTransaction() {
  if (FDefaultTransaction) return;
  auto* t = new TIB_TransactionDefault(this);
  FDefaultTransaction = t;
  // FreeNotification makes Notification clear FDefaultTransaction when the transaction is
  // destroyed.
  t->FreeNotification(this);
}

void TIB_Connection::SetDefaultTransaction(TIB_Transaction* T) {
  if (T == FDefaultTransaction) return;
  TIB_Transaction* old = FDefaultTransaction;
  // The old transaction is detached before it is closed. One owned by this connection is freed
  // even when Close raises, and the error is then re-raised with no default transaction set.
  FDefaultTransaction = nullptr;
  if (old && old->Owner() == this) {
    try {
      old->Close();
    } catch (...) {
      TComponent::Free(old);
      throw;
    }
    TComponent::Free(old);
  }
  FDefaultTransaction = T;
  if (T) T->FreeNotification(this);
}

bool TIB_Connection::IsDefaultTransactionStored() const {
  // Only a transaction assigned from outside is stored, not one this connection created and owns.
  return FDefaultTransaction && FDefaultTransaction->Owner() != this;
}

// ---- Other settings, comparisons and users ----------------------------------------------

void TIB_Connection::SetCacheStatementHandles(bool Value) {
  FCacheStatementHandles = Value;
  // Turning caching off also frees the statement handles already cached.
  if (!Value) FreeStmtHandleCache(0);
}

void TIB_Connection::DoReceiveDMLCache(const TIB_DMLCacheItem& Item) {
  if (OnReceiveDMLCache && !IsLoading() && !IsDestroying()) OnReceiveDMLCache(*this, Item);
}

bool TIB_Connection::DoColumnCoding(std::string& Text, TIB_CodingDirection Direction, const std::string& EncodingKey) {
  // Stored bytes pass here whenever a handler is assigned: skipping it
  // would read or write them uncoded.
  if (!OnColumnCoding) return false;
  OnColumnCoding(*this, Text, Direction, EncodingKey);
  return true;
}

int TIB_Connection::DoCompareText(TObject* Column, TIB_ColumnTrimming Trimming, const std::string& S1,
                                  const std::string& S2, int TextCharID) {
  if (OnCustomCompareText) {
    int result = 0;
    OnCustomCompareText(*this, Column, S1, S2, result);
    return result;
  }
  // A negative TextCharID uses the connection's own character id. Trimming is skipped for ctNone.
  const int codePage = TextCodePage(TextCharID < 0 ? FCharID : TextCharID);
  if (Trimming == ctNone) return CompareTextNoCase(S1, S2, codePage);
  return CompareTextNoCase(ApplyTrimming(Trimming, S1), ApplyTrimming(Trimming, S2), codePage);
}

int TIB_Connection::DoCompareText(TObject* Column, const std::string& S1, const TIB_NoCaseText& S2) {
  if (OnCustomCompareText) {
    int result = 0;
    OnCustomCompareText(*this, Column, S1, S2.Text(), result);
    return result;
  }
  return CompareTextNoCase(S1, S2);
}

int TIB_Connection::DoCompareStr(TObject* Column, TIB_ColumnTrimming Trimming, bool NoCase, const std::string& S1,
                                 const std::string& S2) {
  if (OnCustomCompareStr) {
    int result = 0;
    OnCustomCompareStr(*this, Column, S1, S2, result);
    return result;
  }
  // An S1 of exactly one NUL character always compares as greater, without trimming.
  if (S1 == std::string(1, '\0')) return 1;
  const std::string a = ApplyTrimming(Trimming, S1), b = ApplyTrimming(Trimming, S2);
  return NoCase ? CompareTextNoCase(a, b, TextCodePage(FCharID)) : AnsiCompareStr(a, b);
}

TIB_Transaction* TIB_Connection::GetTransaction(int i) const {
  // An index out of range gives nullptr instead of raising.
  return i >= 0 && i < GetTransactionCount() ? FTransactionList[static_cast<size_t>(i)] : nullptr;
}

TIB_StatementPeer* TIB_Connection::GetStatement(int i) const {
  return i >= 0 && i < GetStatementCount() ? FStatementList[static_cast<size_t>(i)] : nullptr;
}

TIB_DatasetPeer* TIB_Connection::GetDataset(int i) const {
  return i >= 0 && i < GetDatasetCount() ? FDatasetList[static_cast<size_t>(i)] : nullptr;
}

void TIB_Connection::AttachStatement(TIB_StatementPeer* S, TIB_PeerKey) {
  // Null and already-attached statements are ignored, so each appears at most once.
  if (S && std::find(FStatementList.begin(), FStatementList.end(), S) == FStatementList.end()) {
    FStatementList.push_back(S);
  }
}

void TIB_Connection::DetachStatement(TIB_StatementPeer* S, TIB_PeerKey) {
  // Detaching removes every occurrence and does nothing when the statement is absent.
  FStatementList.erase(std::remove(FStatementList.begin(), FStatementList.end(), S), FStatementList.end());
}

void TIB_Connection::AttachDataset(TIB_DatasetPeer* D, TIB_PeerKey) {
  if (D && std::find(FDatasetList.begin(), FDatasetList.end(), D) == FDatasetList.end()) FDatasetList.push_back(D);
}

void TIB_Connection::DetachDataset(TIB_DatasetPeer* D, TIB_PeerKey) {
  FDatasetList.erase(std::remove(FDatasetList.begin(), FDatasetList.end(), D), FDatasetList.end());
}

void TIB_Connection::DoLinkEvent(TIB_ConnectionEventType AEvent) {
  // Links are served newest first from a copy. Each one is checked against the live list, so a
  // link detached by an earlier handler gets no event.
  const std::vector<TIB_ConnectionLink*> links(FConnectionLinkList);
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    if (std::find(FConnectionLinkList.begin(), FConnectionLinkList.end(), *it) != FConnectionLinkList.end()) {
      (*it)->ProcessEvent(AEvent);
    }
  }
}

// ---- Focus -------------------------------------------------------------------------------

void TIB_Connection::SetAnnounceFocus(bool v) {
  FAnnounceFocus = v;
  if (v) SetFocus();
}

void TIB_Connection::SetFocus() {
  // Focus moves only when CheckSession(false) reports a session.
  if (CheckSession(false)) IB_Session()->SetFocusedConnection(this);
}

void TIB_Connection::DoGainFocus() {
  if (!IsLoading() && !IsDestroying() && OnGainFocus) OnGainFocus(*this);
}

void TIB_Connection::DoLoseFocus() {
  if (!IsLoading() && !IsDestroying() && OnLoseFocus) OnLoseFocus(*this);
}

}  // namespace lumbro

namespace lumbro {

TIB_Transaction* TIB_Connection::SchemaCacheTransaction() const {
  return FSchemaCache ? FSchemaCache->Transaction() : nullptr;
}

void TIB_Connection::FlushSchemaCacheResources() {
  if (FSchemaCache) FSchemaCache->FreeResources();
}

void TIB_Connection::InvalidateCachedInformation() {
  // The characteristics are re-read and the default character set is asked for again on next use.
  // All schema cache items are invalidated as well.
  FCharacteristicsValid = false;
  FDefaultCharSet.clear();
  if (FSchemaCache) FSchemaCache->InvalidateAllItems();
}

void TIB_Connection::SetSchemaCacheDir(const std::string& Dir) {
  // The directory is kept even when there is no schema cache, and is passed on when one exists.
  FSchemaCacheDir = Dir;
  if (FSchemaCache) FSchemaCache->SetLocalDir(Dir);
}

}  // namespace lumbro
