// TIB_Connection: one attachment to a database. This header holds the
// connection object and its parameter side: the parameter list Params and
// the properties over its entries, the database name with server, path and
// protocol, the stored forms of the password, the default transaction and
// the column-setting lists.
//
// A connection is listed in Connection_List() from construction to
// Teardown(), which closes its transactions, disconnects (an error there is
// swallowed: teardown never raises), leaves its transactions and unlinks
// its connection links. It owns Params, the column-setting lists and a
// default transaction that it made itself.
//
// Attaching and detaching build on the virtual steps SysConnect and
// SysDisconnect, whose road lives in IB_ConnectionConnect.cpp. SysConnect
// only marks the connect pending while the component is loading; otherwise
// it runs the login loop when LoginPrompt asks for one (not from a script),
// else the before-connect events, the attach (API_Connect) and the
// after-connect (or after-create) events. A failing attach leaves the
// connection disconnected and passes its error on. SysDisconnect closes the
// transactions, unprepares the statements and frees the handle cache, then
// detaches (or hands the handle to the pool) and fires the after-disconnect
// events.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/client/IB_CharCase.h"
#include "db/client/IB_Handles.h"
#include "db/client/IB_Header.h"
#include "db/client/IB_ParseEx.h"
#include "db/client/IB_StringList.h"
#include "db/connection/IB_Component.h"
#include "db/connection/IB_CharacterSets.h"
#include "db/connection/IB_ConnectCharacteristics.h"
#include "db/connection/IB_ConnectDPB.h"
#include "db/connection/IB_StmtHandleCache.h"
#include "db/connection/IB_Peers.h"
#include "platform/plRegistry.h"
#include "rtl/rtlDateTime.h"

namespace lumbro {

class TIB_Transaction;
class TIB_SchemaCache;
class TIB_TransactionDefault;

enum TIB_PasswordStorage { psNone, psParams, psKeyFromUserReg, psKeyFromMachineReg, psNotSecure, psKeyFromEnviron };
enum TIB_DPBFlag { dpbDefault, dpbTrue, dpbFalse };
enum TIB_ConnectionStatus {
  csDisconnected,
  csConnected,
  csDisconnectPending,
  csConnectPending,
  csDropPending,
  csCreatePending,
  csForcedConnectPending
};
enum TIB_ParameterOrderFlag { poAuto, poOld, poNew };
// The direction of a column's coding: from the stored bytes (reading) or
// to them (writing).
enum TIB_CodingDirection : int { cdDecode, cdEncode };

// Indexes of the single Params entries behind GetPrm/SetPrm.
enum TIB_ConnectionParam {
  cprUsername = 1,
  cprPassword = 2,
  cprServer = 3,
  cprSQLRole = 4,
  cprPath = 5,
  cprLicense = 6,
  cprSysDBA = 7,
  cprEncryptKey = 8,
  cprCharSet = 9,
  cprMessageFile = 10
};

using TIB_ConnectionEvent = std::function<void(TIB_Connection& Sender)>;
using TIB_CompareEvent =
    std::function<void(TIB_Connection& Sender, TObject* Column, const std::string& S1, const std::string& S2,
                       int& Result)>;

// The key phrase that scrambles saved passwords under a registry root:
// made once (level 2, a new random key) when the root has none, under the
// store's lock, and read back from the store. False when the store cannot
// be read or written, is damaged, or its level or key cannot scramble.
bool GetSavedPasswordKey(TRegRootKey root, std::string& keyPhrase);

class TIB_Connection : public TIB_Component, public TIB_CharIDSource {
 public:
  explicit TIB_Connection(TComponent* AOwner = nullptr);
  ~TIB_Connection() override;

  // ---- Params and the properties over its entries ---------------------------
  const TIB_StringList& Params() const { return FParams; }
  // Copies the text of the given list.
  void SetParams(const TStringList& Value);
  // Reading SQLRole moves an older role entry to "ROLE NAME".
  std::string GetPrm(int Index);
  void SetPrm(int Index, const std::string& Value);
  std::string Username() { return GetPrm(cprUsername); }
  void SetUsername(const std::string& v) { SetPrm(cprUsername, v); }
  std::string Server() { return GetPrm(cprServer); }
  void SetServer(const std::string& v) { SetPrm(cprServer, v); }
  std::string SQLRole() { return GetPrm(cprSQLRole); }
  void SetSQLRole(const std::string& v) { SetPrm(cprSQLRole, v); }
  std::string Path() { return GetPrm(cprPath); }
  void SetPath(const std::string& v) { SetPrm(cprPath, v); }
  std::string License() { return GetPrm(cprLicense); }
  void SetLicense(const std::string& v) { SetPrm(cprLicense, v); }
  std::string SysDBA() { return GetPrm(cprSysDBA); }
  void SetSysDBA(const std::string& v) { SetPrm(cprSysDBA, v); }
  std::string CharSet() { return GetPrm(cprCharSet); }
  void SetCharSet(const std::string& v) { SetPrm(cprCharSet, v); }
  std::string MessageFile() { return GetPrm(cprMessageFile); }
  void SetMessageFile(const std::string& v) { SetPrm(cprMessageFile, v); }

  TIB_Protocol Protocol() const;
  void SetProtocol(TIB_Protocol Value);
  TIB_DPBFlag ForcedWrites() const { return GetDPBFlag("FORCED WRITES", "TRUE", "FALSE"); }
  void SetForcedWrites(TIB_DPBFlag v) { SetDPBFlag("FORCED WRITES", "TRUE", "FALSE", v); }
  TIB_DPBFlag ReservePageSpace() const { return GetDPBFlag("RESERVE PAGE SPACE", "TRUE", "FALSE"); }
  void SetReservePageSpace(TIB_DPBFlag v) { SetDPBFlag("RESERVE PAGE SPACE", "TRUE", "FALSE", v); }
  TIB_DPBFlag DBKeyScope() const { return GetDPBFlag("DB_KEY SCOPE", "CONNECTION", "TRANSACTION"); }
  void SetDBKeyScope(TIB_DPBFlag v) { SetDPBFlag("DB_KEY SCOPE", "CONNECTION", "TRANSACTION", v); }
  int PageSize();
  void SetPageSize(int Value);
  int SQLDialect();
  void SetSQLDialect(int Value);
  int SweepInterval();
  void SetSweepInterval(int Value);

  // ---- Password -------------------------------------------------------------------
  std::string Password();
  void SetPassword(const std::string& Value);
  TIB_PasswordStorage PasswordStorage() const { return FPasswordStorage; }
  void SetPasswordStorage(TIB_PasswordStorage Value) { FPasswordStorage = Value; }
  // The password in the form the storage asks for. Raises when the
  // scrambling key cannot be had (the password is never given in clear).
  virtual std::string GetSavedPassword();
  virtual void SetSavedPassword(const std::string& S);
  virtual bool IsSavedPasswordStored() const;
  bool TrustedAuthOnly() const { return FTrustedAuthOnly; }
  void SetTrustedAuthOnly(bool v) { FTrustedAuthOnly = v; }

  // ---- Database name -------------------------------------------------------------
  // The connection string built from Server, Path and Protocol.
  std::string GetDatabase() const;
  void SetDatabase(const std::string& S);
  std::string DatabaseName() const;
  void SetDatabaseName(const std::string& Value);
  bool IsDatabaseNameStored() const { return !FDatabaseName.empty(); }
  const std::string& LocalDatabasePrefix() const { return FLocalDatabasePrefix; }
  void SetLocalDatabasePrefix(const std::string& v) { FLocalDatabasePrefix = v; }
  // A name read while loading, applied by SysConnectAfterLoad.
  const std::string& DatabaseNameLoaded() const { return FDatabaseNameLoaded; }

  // ---- Connecting (filled in by the connect road) -----------------------------------
  bool Connected() const { return static_cast<bool>(FdbHandle); }
  void SetConnected(bool Value);
  bool IsConnectedStored() const;
  TIB_ConnectionStatus ConnectionStatus() const { return FConnectionStatus; }
  isc_db_handle* GetPdbHandle() { return FdbHandle.Address(); }
  virtual void Connect(bool AllowAutoCreate = false);
  virtual void Disconnect();
  // Disconnects, up to three tries, swallowing every error.
  void ForceDisconnect();
  virtual bool SysConnect(bool FromScript);
  // The attach call itself, without events.
  virtual void API_Connect();
  virtual void SysDisconnect();
  // Applies a DatabaseName read while loading.
  virtual void SysConnectAfterLoad();
  // Raises "Cannot get connection characteristics" when not connected.
  virtual void GetCharacteristics(TIB_ConnectCharacteristics& C);
  // The same characteristics without a copy (valid until they are read
  // again or the connection goes).
  const TIB_ConnectCharacteristics& Characteristics();
  // The schema cache's own read-only transaction (made on first use).
  virtual TIB_Transaction* SchemaCacheTransaction() const;
  // The connection's schema cache (IB_SchemaCache.h).
  TIB_SchemaCache& SchemaCache() const { return *FSchemaCache; }
  // Ends the schema cache's transaction and frees its resources.
  virtual void FlushSchemaCacheResources();
  // Frees the cached statement handles above Keep (clamped to 0..count),
  // the last first; with 0 the schema cache's resources go first.
  virtual void FreeStmtHandleCache(int Keep);
  int16_t CharID() const { return FCharID; }
  int CodePage() const { return FCodePage; }
  int ExceptionCharID() override { return FCharID; }

  // ---- Connect, login and DPB (IB_ConnectionConnect.cpp) ----------------------------
  virtual void Open() { Connect(false); }
  virtual void Close() { Disconnect(); }
  // Raises "Connection has already been established" when connected.
  virtual void CreateDatabase();
  // Raises "Connection has not been established" when not connected.
  virtual void DropDatabase();
  // Drops the database, attaching for it when not connected; a missing
  // file counts as dropped.
  virtual void RemoveDatabase();
  // Hands the attachment to the client library's pool, then disconnects.
  virtual void DisconnectToPool();
  virtual void API_Disconnect();
  bool LoginAbortedShowMessage() const { return FLoginAbortedShowMessage; }
  void SetLoginAbortedShowMessage(bool v) { FLoginAbortedShowMessage = v; }
  uint16_t LoginAttemptsDone() const { return FLoginAttemptsDone; }
  bool LoginAborted() const { return FLoginAborted; }
  virtual void SetLoginAborted(bool v) { FLoginAborted = v; }
  bool RequestReconnect() const { return FRequestReconnect; }
  void SetRequestReconnect(bool v) { FRequestReconnect = v; }
  bool IsHandleShared() const { return FIsHandleShared; }
  bool ConnectionWasLost() const { return FConnectionWasLost; }
  // The client library was closed on another thread while this connection
  // belonged to a session of this one. That thread touched nothing of it:
  // the attachment is ended here, at the next Connect (which then attaches
  // anew) or Disconnect (or when the connection goes).
  bool ClientLibClosedElsewhere() const { return FClientLibClosed.load(std::memory_order_acquire); }
  // Called by the closing thread, under the session's registry lock.
  void MarkClientLibClosed() { FClientLibClosed.store(true, std::memory_order_release); }
  // The connection was made on the calling thread.
  bool MadeOnThisThread() const { return FMadeOn == std::this_thread::get_id(); }
  bool OldParameterOrder() const { return FOldParameterOrder; }
  TDateTime LastConnected() const { return FLastConnected; }
  // The values the last attachment used (never the password).
  const std::string& ConnectedDatabase() const { return FConnectedDatabase; }
  const std::string& ConnectedUsername() const { return FConnectedUsername; }
  const std::string& ConnectedRolename() const { return FConnectedRolename; }
  void FlushSchemaCache();
  virtual void SysBeforeExecDDL();
  virtual void SysAfterExecDDL();

  // ---- Database info and statement-handle cache (IB_ConnectionInfo.cpp) -----------
  // True while the attachment answers (or when not connected); marks the
  // connection lost when the server connection is gone.
  bool VerifyConnection();
  void SetLostConnection();
  // Forgets the characteristics and marks every schema cache list stale.
  void InvalidateCachedInformation();
  void API_Database_Info(const std::string& Items, std::string& Buffer);
  // A statement handle into Handle (unless it holds one): the one retired
  // last into the cache, else a new one.
  void AllocateStmtHandle(TIB_StatementHandle& Handle);
  // Retires a handle into the cache (when caching and allowed) or frees it;
  // Handle is cleared either way. Never raises.
  void DeallocateStmtHandle(TIB_StatementHandle& Handle, bool AllowCache);
  int StmtHandleCacheCount() const { return FStmtHandleCache.Count(); }
  int StmtHandleCacheCapacity() const { return FStmtHandleCache.Capacity(); }
  // The database's character sets, read once per attachment (empty while
  // not connected). IB_CharacterSets.cpp.
  TIB_CharacterSetInfo& CharacterSetInfo();
  // A database statement's DEFAULT CHARACTER SET: the connected character
  // set and its id.
  void SetConnectedCharSet(const std::string& Name, int Id) {
    FConnectedCharSet = Name;
    FCharID = static_cast<int16_t>(Id);
  }
  const std::string& AliasName() const { return FAliasName; }
  void SetAliasName(const std::string& Value);
  TIB_StringList& GetAliasParams();
  std::string mkIdent(const std::string& Name);
  std::string mkVarIdent(const std::string& Name);
  virtual int DoResolveBoolean(TObject* Column, const std::string& Text);
  // Search keys: the handler's when assigned, else the layer's Metaphone
  // and Soundex keys (Soundex as decimal text of the text in the
  // connection's character set).
  std::string DoMetaphoneParse(const std::string& Source, int WordLen);
  std::string DoSoundExParse(const std::string& Source);
  std::string DoSoundExMaxParse(const std::string& Source);
  void DoProcessSearchBuffer(TObject* Column, std::string& SearchBuffer, TStringList& WhereClause,
                             TStringList& Parameters, TStringList& Macros, bool& DefaultHandling);

  bool NeedPassiveMaintenance() override;
  void ProcessPassiveTasks(bool& IsDone, bool& IsWaiting, bool& IsAborted) override;
  // While dropping, an open error that only says the file is missing is
  // not raised.
  void DoHandleError(TObject* Sender, int32_t ErrCode, const TIB_StatusVector& Status, TStringList& ErrorMessage,
                     TStringList& ErrorCodes, int32_t SQLCODE, TStringList& SQLMessage, TStringList& SQL,
                     bool& RaiseException) override;

  // ---- Default character set and default transaction ------------------------------
  std::string GetDefaultCharSet();
  TIB_Transaction* DefaultTransaction();
  void SetDefaultTransaction(TIB_Transaction* T);
  bool IsDefaultTransactionStored() const;
  void AcquireDefaultTransaction();
  TIB_Transaction* DefaultTransactionIfSet() const { return FDefaultTransaction; }

  // ---- Other settings -----------------------------------------------------------------
  bool CacheStatementHandles() const { return FCacheStatementHandles; }
  void SetCacheStatementHandles(bool Value);
  const std::string& SchemaCacheDir() const { return FSchemaCacheDir; }
  virtual void SetSchemaCacheDir(const std::string& Dir);
  bool LoginPrompt() const { return FLoginPrompt; }
  void SetLoginPrompt(bool v) { FLoginPrompt = v; }
  uint16_t LoginAttempts() const { return FLoginAttempts; }
  void SetLoginAttempts(uint16_t v) { FLoginAttempts = v; }
  // The login form's settings (read by the form, which the application
  // handler shows): its caption, the roles offered and the prefixes put
  // before a role and a user name, whether the database name is read-only
  // there, and its help context.
  const std::string& LoginCaption() const { return FLoginCaption; }
  void SetLoginCaption(const std::string& v) { FLoginCaption = v; }
  const std::string& LoginSQLRoleList() const { return FLoginSQLRoleList; }
  void SetLoginSQLRoleList(const std::string& v) { FLoginSQLRoleList = v; }
  const std::string& LoginSQLRolePrefix() const { return FLoginSQLRolePrefix; }
  void SetLoginSQLRolePrefix(const std::string& v) { FLoginSQLRolePrefix = v; }
  const std::string& LoginUsernamePrefix() const { return FLoginUsernamePrefix; }
  void SetLoginUsernamePrefix(const std::string& v) { FLoginUsernamePrefix = v; }
  bool LoginDBReadOnly() const { return FLoginDBReadOnly; }
  void SetLoginDBReadOnly(bool v) { FLoginDBReadOnly = v; }
  int LoginHelpContext() const { return FLoginHelpContext; }
  void SetLoginHelpContext(int v) { FLoginHelpContext = v; }
  // The current user's registry key of the remembered login ("LastUser",
  // "LastRole", "Database"; never a password). "%DEFAULT%" stands for
  // "Software\RUD\ZUR\Apps\" + program + "\" + owner name + "." +
  // connection name + "\Settings", the program being the handler's file
  // name without folder and extension, in lower case (no owner part when
  // the owner has no name). Used only while an application handler is
  // installed: DoLogin reads the values, SysAfterConnect writes them.
  const std::string& LoginRegKey() const { return FLoginRegKey; }
  void SetLoginRegKey(const std::string& v) { FLoginRegKey = v; }
  // The key LoginRegKey names for the program of the installed handler;
  // "" without a LoginRegKey or a handler.
  std::string LoginRegistryKey() const;
  char EscapeCharacter() const { return FEscapeCharacter; }
  void SetEscapeCharacter(char c) { FEscapeCharacter = c; }
  TIB_ConnectionFieldEntryTypes FieldEntryTypes() const { return FFieldEntryTypes; }
  void SetFieldEntryTypes(TIB_ConnectionFieldEntryTypes v) { FFieldEntryTypes = v; }
  bool DefaultNoCase() const { return FDefaultNoCase; }
  void SetDefaultNoCase(bool v) { FDefaultNoCase = v; }
  bool DefaultNoTrailing() const { return FDefaultNoTrailing; }
  void SetDefaultNoTrailing(bool v) { FDefaultNoTrailing = v; }
  bool DefaultNoTrimming() const { return FDefaultNoTrimming; }
  void SetDefaultNoTrimming(bool v) { FDefaultNoTrimming = v; }
  bool DefaultNoLengthCheck() const { return FDefaultNoLengthCheck; }
  void SetDefaultNoLengthCheck(bool v) { FDefaultNoLengthCheck = v; }
  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool v) { FKeepConnection = v; }
  const std::string& MacroBegin() const { return FMacroBegin; }
  void SetMacroBegin(const std::string& v) { FMacroBegin = v; }
  const std::string& MacroEnd() const { return FMacroEnd; }
  void SetMacroEnd(const std::string& v) { FMacroEnd = v; }
  TIB_ParameterOrderFlag ParameterOrder() const { return FParameterOrder; }
  void SetParameterOrder(TIB_ParameterOrderFlag v) { FParameterOrder = v; }
  const std::string& InstanceName() const { return FInstanceName; }
  void SetInstanceName(const std::string& v) { FInstanceName = v; }
  TDateTime LastOpened() const { return FLastOpened; }
  TDateTime LastClosed() const { return FLastClosed; }

  // ---- Column settings (read by statements and columns) -----------------------------
  enum TColumnSetting {
    csColumnAttributes,
    csColumnCoding,
    csDefaultValues,
    csFieldsAlignment,
    csFieldsCharCase,
    csFieldsDisplayLabel,
    csFieldsGridLabel,
    csFieldsGridTitleHint,
    csFieldsDisplayFormat,
    csFieldsDisplayWidth,
    csFieldsEditMask,
    csFieldsReadOnly,
    csFieldsTrimming,
    csFieldsVisible,
    csGeneratorLinks,
    csColumnSettingCount
  };
  const TIB_StringProperty& ColumnSetting(TColumnSetting which) const { return *FColumnSettings[which]; }
  // Assigns the given list's contents.
  void SetColumnSetting(TColumnSetting which, const TStringList& Value) { FColumnSettings[which]->Assign(Value); }

  // ---- Comparisons --------------------------------------------------------------------
  // Text compared without case after the column's trimming, as the
  // server's UPPER() folds it: decoded by the character set the text came
  // in (TextCharID; -1: the connection's), upper-cased by the Unicode data.
  int DoCompareText(TObject* Column, TIB_ColumnTrimming Trimming, const std::string& S1, const std::string& S2,
                    int TextCharID = -1);
  // The same, untrimmed, against a value folded once for a whole search.
  int DoCompareText(TObject* Column, const std::string& S1, const TIB_NoCaseText& S2);
  // Text compared after trimming, without case (as DoCompareText, in the
  // connection's character set) when the column's name asks for it; a
  // one-character NUL S1 compares greater.
  int DoCompareStr(TObject* Column, TIB_ColumnTrimming Trimming, bool NoCase, const std::string& S1,
                   const std::string& S2);

  // ---- Users of the connection ----------------------------------------------------------
  int GetTransactionCount() const { return static_cast<int>(FTransactionList.size()); }
  // Member transactions that have a server transaction open.
  int StartedTransactionCount() const { return FStartedTransactionCount; }
  TIB_Transaction* GetTransaction(int i) const;
  int GetStatementCount() const { return static_cast<int>(FStatementList.size()); }
  TIB_StatementPeer* GetStatement(int i) const;
  int GetDatasetCount() const { return static_cast<int>(FDatasetList.size()); }
  TIB_DatasetPeer* GetDataset(int i) const;
  int GetConnectionLinkCount() const { return static_cast<int>(FConnectionLinkList.size()); }
  // Statements and datasets register here when they take the connection
  // and leave when they drop it or go.
  void AttachStatement(TIB_StatementPeer* S, TIB_PeerKey);
  void DetachStatement(TIB_StatementPeer* S, TIB_PeerKey);
  void AttachDataset(TIB_DatasetPeer* D, TIB_PeerKey);
  void DetachDataset(TIB_DatasetPeer* D, TIB_PeerKey);

  // Sends a link event to every connection link, last to first.
  void DoLinkEvent(TIB_ConnectionEventType AEvent);

  // ---- Focus ---------------------------------------------------------------------------
  bool AnnounceFocus() const { return FAnnounceFocus; }
  void SetAnnounceFocus(bool v);
  void SetFocus();
  virtual void DoGainFocus();
  virtual void DoLoseFocus();

  void SetSession(TIB_Session* ASession) override;

  TIB_ConnectionEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect, OnConnectedChanged;
  TIB_ConnectionEvent OnGainFocus, OnLoseFocus;
  TIB_ConnectionEvent BeforeCreateDatabase, AfterCreateDatabase, BeforeDropDatabase, AfterDropDatabase;
  TIB_ConnectionEvent BeforeExecDDL, AfterExecDDL, OnLoginFailure;
  std::function<void(TIB_Connection& Sender, bool& LoginAborted)> OnLogin;
  // May append items to the attachment's parameter block.
  std::function<void(TIB_Connection& Sender, TIB_DPB& Dpb)> OnCustomizeDPB;
  std::function<void(TIB_Connection& Sender, const std::string& Database, const std::string& Username,
                     const std::string& Password)>
      OnCustomCreateDatabase;
  std::function<void(TIB_Connection& Sender, TObject* Column, const std::string& Text, int& Result)>
      OnResolveBoolean;
  std::function<void(TIB_Connection& Sender, const std::string& Source, int WordLen, std::string& Result)>
      OnMetaphoneParse;
  std::function<void(TIB_Connection& Sender, const std::string& Source, std::string& Result)> OnSoundExParse,
      OnSoundExMaxParse;
  std::function<void(TIB_Connection& Sender, TObject* Column, std::string& SearchBuffer, TStringList& WhereClause,
                     TStringList& Parameters, TStringList& Macros, bool& DefaultHandling)>
      OnProcessSearchBuffer;
  TIB_CompareEvent OnCustomCompareText, OnCustomCompareStr;
  // A DML cache item that reaches the connection: announced to its
  // read-committed datasets, or at a commit to its datasets of other
  // transactions. Fired before the datasets receive it.
  std::function<void(TIB_Connection& Sender, const TIB_DMLCacheItem& Item)> OnReceiveDMLCache;
  // Codes the stored bytes of a column with an encoding name (the
  // ColumnCoding list): Text in and out, the direction, the column's
  // encoding key.
  std::function<void(TIB_Connection& Sender, std::string& Text, TIB_CodingDirection Direction,
                     const std::string& EncodingKey)>
      OnColumnCoding;
  // Fire the two events when assigned (not while the connection is being
  // destroyed); DoColumnCoding answers whether the handler ran.
  void DoReceiveDMLCache(const TIB_DMLCacheItem& Item);
  bool DoColumnCoding(std::string& Text, TIB_CodingDirection Direction, const std::string& EncodingKey);

 protected:
  void Teardown() override;
  void Notification(TComponent* c, TOperation op) override;
  // Raises "Cannot change while connected" (disconnecting first while
  // designing).
  void CheckNotConnected();
  void SetHandle(isc_db_handle h) { AdoptHandle(h); }
  void SetConnectionStatus(TIB_ConnectionStatus s) { FConnectionStatus = s; }
  std::string FConnectedCharSet;

  // The connect road's steps (IB_ConnectionConnect.cpp).
  virtual void SysBeforeLoginPrompt();
  virtual void SysLogin();
  virtual void DoLogin();
  virtual void ShowLoginForm();
  virtual void DoLoginFailure(const std::exception* E);
  virtual void SysBeforeConnect();
  virtual void SysAfterConnect();
  // Writes the remembered login after a connect that read it.
  void RememberLogin();
  virtual void SysBeforeDisconnect();
  virtual void SysAfterDisconnect();
  virtual void SysBeforeCreateDatabase();
  virtual void SysCreateDatabase();
  virtual void SysAfterCreateDatabase();
  virtual void SysBeforeDropDatabase();
  virtual void SysDropDatabase();
  virtual void SysAfterDropDatabase();
  virtual void DoCreateDatabase(const std::string& Database, const std::string& Username,
                                const std::string& Password);
  virtual void SysUpdateCharacteristics();
  void DoBeforeConnect();
  void DoAfterConnect();
  void DoBeforeDisconnect();
  void DoAfterDisconnect();
  void DoConnectedChanged();
  void Fire(const TIB_ConnectionEvent& e);

 private:
  friend class TIB_ConnectionLink;
  friend class TIB_Transaction;
  void JoinRegistry() override;
  TIB_DPBFlag GetDPBFlag(const char* entry, const char* yes, const char* no) const;
  void SetDPBFlag(const char* entry, const char* yes, const char* no, TIB_DPBFlag v);
  std::string PasswordEntryName() const;
  std::string PasswordKeyPhrase();
  void SetParamEntry(const std::string& name, const std::string& value);

  TIB_StringList FParams;
  std::unique_ptr<TIB_StringProperty> FColumnSettings[csColumnSettingCount];
  // Takes over an attachment handle, without freeing the one held before:
  // one handed out by the connection pool, or a bare one (SetHandle).
  void AdoptHandle(isc_db_handle h);
  void AdoptHandle(TIB_PooledAttachmentHandle&& h);
  // Frees a statement handle at the server, reporting a failure without
  // raising; the handle is empty afterwards.
  void DropStmtHandle(TIB_StatementHandle& Handle);
  TIB_AttachmentHandle FdbHandle;
  std::string FPassword;
  TIB_PasswordStorage FPasswordStorage = psNone;
  bool FTrustedAuthOnly = false;
  std::vector<TIB_StatementPeer*> FStatementList;
  std::vector<TIB_DatasetPeer*> FDatasetList;
  std::vector<TIB_Transaction*> FTransactionList;
  std::vector<TIB_ConnectionLink*> FConnectionLinkList;
  TIB_ConnectionStatus FConnectionStatus = csDisconnected;
  bool FAnnounceFocus = false;
  bool FLoginPrompt = false;
  uint16_t FLoginAttempts = 3;
  std::string FLoginCaption, FLoginSQLRoleList, FLoginSQLRolePrefix, FLoginUsernamePrefix, FLoginRegKey;
  bool FLoginDBReadOnly = false;
  int FLoginHelpContext = 0;
  std::string FDatabaseName;
  std::string FDatabaseNameLoaded;
  bool FCacheStatementHandles = false;
  char FEscapeCharacter = '\\';
  TIB_ConnectionFieldEntryTypes FFieldEntryTypes = 0;
  bool FDefaultNoCase = false;
  bool FDefaultNoTrailing = false;
  bool FDefaultNoTrimming = false;
  bool FDefaultNoLengthCheck = true;
  TDateTime FLastOpened = 0;
  TDateTime FLastClosed = 0;
  bool FKeepConnection = true;
  std::string FMacroBegin = "<";
  std::string FMacroEnd = ">";
  TIB_ParameterOrderFlag FParameterOrder = poAuto;
  std::string FInstanceName;
  int16_t FCharID = -1;
  int FCodePage = 0;
  std::string FDefaultCharSet;
  std::string FLocalDatabasePrefix;
  std::string FSchemaCacheDir;
  TIB_Transaction* FDefaultTransaction = nullptr;

  // Connect road and database info.
  void AttachLoop(const std::string& database, TIB_DPB& dpb, const std::string& defaultCharSetEntry);
  void DetachQuietly();
  std::string DatabaseCharSet(const std::string& defaultCharSetEntry);
  void AbandonAttachment();
  void WipeConnectedPassword();
  std::string FConnectedDatabase, FConnectedUsername, FConnectedPassword, FConnectedRolename;
  bool FAllowAutoCreate = false;
  // Set while DisconnectToPool runs: the disconnect hands the handle to
  // the connection pool instead of detaching it.
  bool FIsHandleShared = false;
  bool FRequestReconnect = false;
  bool FConnectionWasLost = false;
  std::atomic<bool> FClientLibClosed{false};
  const std::thread::id FMadeOn = std::this_thread::get_id();
  bool FConnectionClosing = false;
  int FStartedTransactionCount = 0;
  bool FConnectAfterLoad = false;
  bool FLoginAborted = false;
  bool FLoginWasUsed = false;
  bool FLoginAbortedShowMessage = false;
  uint16_t FLoginAttemptsDone = 0;
  bool FOldParameterOrder = false;
  TDateTime FLastConnected = 0;
  TIB_ConnectCharacteristics FCharacteristics;
  bool FCharacteristicsValid = false;
  TIB_StmtHandleCache FStmtHandleCache;
  TIB_CharacterSetInfo FCharacterSetInfo;
  std::unique_ptr<TIB_SchemaCache> FSchemaCache;
  std::string FAliasName;
  std::unique_ptr<TIB_StringList> FAliasParams;
};

// Optional hook that shows a login form for a connection (before the
// application handler's); false when the user aborted. Never set here.
inline std::function<bool(TIB_Connection&)> IB_OnShowLoginForm;
// Fills the parameters of an alias of an older engine's configuration.
// Set to the reader of that engine's configuration file
// (GetBDEAliasInfo, IB_AliasInfo.cpp); nothing when it is cleared.
extern std::function<void(const std::string& AliasName, TIB_StringList& Params)> IB_AliasLookup;

}  // namespace lumbro
