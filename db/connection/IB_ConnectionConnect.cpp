// TIB_Connection's connect road: the public operations, the login loop, the
// attach with its parameter block, automatic creation and the re-attach
// for the database's default character set, detaching, the pool hand-over,
// creating and dropping a database, and the status values and events along
// the way.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string.h>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Utils.h"
#include "db/connection/IB_AppHandler.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_ConnectDPB.h"
#include "db/connection/IB_ConnectErrors.h"
#include "db/connection/IB_ConnectQueries.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_SchemaCache.h"
#include "db/connection/IB_CreateDatabase.h"
#include "db/connection/IB_Transaction.h"
#include "platform/plRegistry.h"
#include "rtl/rtlText.h"
#include "rtl/rtlScopeGuard.h"

namespace lumbro {

namespace {

// Runs f on every item of a list that may change while f runs: from the
// front, again from the front whenever the list changed, at most ten times
// its starting count of steps.
template <class T, class F>
void WalkChangingList(const std::vector<T*>& list, F f) {
  // The snapshot is compared element by element after each call, so a removal, insertion or
  // reordering restarts the walk at the front. For example, with [a,b,c], if f(a) removes a, the
  // walk restarts on [b,c] and makes three calls in all.
  std::vector<T*> seen = list;
  std::size_t steps = 10 * list.size();
  std::size_t i = 0;
  // The budget comes from the starting size: three items allow at most 30 calls. An empty list
  // runs no call. If f keeps changing the list without shrinking it, the walk stops when the
  // budget runs out rather than looping forever.
  while (i < list.size() && steps-- > 0) {
    f(list[i]);
    if (list != seen) {
      seen = list;
      i = 0;
    } else {
      ++i;
    }
  }
}

// An unset variable and an empty one both give an empty string, so callers treat them alike.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

void WipeString(std::string& s) {
  // explicit_bzero overwrites the bytes in a way the compiler may not drop. clear() then only
  // resets the length, so the zeroed buffer stays allocated.
  if (!s.empty()) ::explicit_bzero(s.data(), s.size());
  s.clear();
}

// Holds the process-wide attach lock; once the layer has stopped (no lock
// left) it holds nothing.
struct AttachLock {
  // AttachCS() may yield null once the layer has stopped; the constructor and destructor then both
  // skip the lock.
  AttachLock() : cs(AttachCS()) {
    if (cs) cs->Enter();
  }
  ~AttachLock() {
    if (cs) cs->Leave();
  }
  // Copying is deleted so that each Enter is matched by exactly one Leave.
  AttachLock(const AttachLock&) = delete;
  AttachLock& operator=(const AttachLock&) = delete;
  TIB_CriticalSection* cs;
};

// The handle value that marks a handle as invalid (all bits set).
constexpr isc_db_handle InvalidDbHandle = static_cast<isc_db_handle>(~isc_db_handle{0});

}  // namespace

// ---- Events -------------------------------------------------------------------------------

void TIB_Connection::Fire(const TIB_ConnectionEvent& e) {
  // Every Do* event below goes through here: a handler runs only when it is assigned and the
  // connection is not being destroyed.
  if (e && !IsDestroying()) e(*this);
}

void TIB_Connection::DoBeforeConnect() { Fire(BeforeConnect); }
void TIB_Connection::DoAfterConnect() { Fire(AfterConnect); }
void TIB_Connection::DoBeforeDisconnect() { Fire(BeforeDisconnect); }
void TIB_Connection::DoAfterDisconnect() { Fire(AfterDisconnect); }
void TIB_Connection::DoConnectedChanged() { Fire(OnConnectedChanged); }

// ---- Public operations ----------------------------------------------------------------------

void TIB_Connection::Connect(bool AllowAutoCreate) {
  // An attachment whose library was closed on another thread is ended here,
  // on this connection's own thread, and a new one is made.
  if (FClientLibClosed.exchange(false, std::memory_order_acq_rel)) ForceDisconnect();
  // When already attached, only the link event is re-sent so that linked components resynchronise;
  // no connect events fire.
  if (Connected()) {
    DoLinkEvent(cetConnectedChanged);
    return;
  }
  // The guards unwind in reverse order, on a throw as well: auto-create is switched off first,
  // then EndBusy runs.
  BeginBusy(false);
  TScopeGuard busy{[this] { EndBusy(); }};
  // AttachLoop reads this flag to decide whether an I/O error on attach creates the database.
  FAllowAutoCreate = AllowAutoCreate;
  TScopeGuard reset{[this] { FAllowAutoCreate = false; }};
  SysConnect(false);
}

void TIB_Connection::Disconnect() {
  // A deliberate disconnect makes a pending notice of a closed library pointless.
  FClientLibClosed.store(false, std::memory_order_release);
  if (!Connected()) {
    DoLinkEvent(cetConnectedChanged);
    return;
  }
  BeginBusy(false);
  TScopeGuard busy{[this] { EndBusy(); }};
  SysDisconnect();
}

void TIB_Connection::CreateDatabase() {
  if (Connected()) throw EIB_ConnectionError(this, E_ConnectionAlreadyEstablished);
  BeginBusy(false);
  TScopeGuard busy{[this] { EndBusy(); }};
  SysCreateDatabase();
}

void TIB_Connection::DropDatabase() {
  if (!Connected()) throw EIB_ConnectionError(this, E_ConnectionNotEstablished);
  BeginBusy(false);
  TScopeGuard busy{[this] { EndBusy(); }};
  SysDropDatabase();
}

// When not connected, this attaches with status csDropPending so that AttachLoop drops the
// database straight after the attach. No login prompt and no before-connect events run.
void TIB_Connection::RemoveDatabase() {
  if (Connected()) {
    DropDatabase();
    return;
  }
  SysBeforeDropDatabase();
  try {
    API_Connect();
  } catch (...) {
    // The status is reset only if the attach did not get through.
    if (!Connected()) FConnectionStatus = csDisconnected;
    throw;
  }
  // Runs the disconnect events first, then the drop events.
  SysAfterDropDatabase();
}

void TIB_Connection::DisconnectToPool() {
  // Only a live attachment that is not already shared is marked. The session and the client
  // library are checked first, because API_Disconnect needs both to save the handle.
  if (Connected() && !FIsHandleShared) {
    CheckSession(true);
    IB_Session()->CheckClientLib(true);
    // Disconnect then hands the handle to the pool instead of detaching it.
    FIsHandleShared = true;
  }
  // A disconnect that stopped before keeps the attachment as it was.
  TScopeGuard unmark{[this] {
    // After a successful disconnect Connected() is false and the flag is left as API_Disconnect
    // set it. If the disconnect threw while still attached, the mark is taken back.
    if (Connected()) FIsHandleShared = false;
  }};
  Disconnect();
}

// ---- Connecting -------------------------------------------------------------------------------

bool TIB_Connection::SysConnect(bool FromScript) {
  // Returns whether an attachment exists at the end, so callers can tell a deferred or failed
  // connect from a real one.
  if (Connected()) return true;
  FLoginWasUsed = false;
  // While the component is loading, the connect is only recorded (FConnectAfterLoad), and false is
  // returned.
  if (IsLoading()) {
    FConnectionStatus = csConnectPending;
    FConnectAfterLoad = true;
    return false;
  }
  // A script connect skips the prompt event. Its forced status survives SysBeforeConnect.
  if (FromScript) {
    FConnectionStatus = csForcedConnectPending;
  } else {
    SysBeforeLoginPrompt();
  }
  // With a login prompt, SysLogin owns the whole loop, including the after-connect step.
  if (!FromScript && LoginPrompt()) {
    SysLogin();
    return Connected();
  }
  SysBeforeConnect();
  try {
    API_Connect();
  } catch (...) {
    if (!Connected()) FConnectionStatus = csDisconnected;
    throw;
  }
  // csCreatePending still being set here means AttachLoop created the database, so the
  // after-create path runs; it ends in SysAfterConnect.
  if (Connected()) {
    if (FConnectionStatus == csCreatePending) {
      SysAfterCreateDatabase();
    } else {
      SysAfterConnect();
    }
  } else {
    // API_Connect can return without a handle when the error handling did not raise.
    FConnectionStatus = csDisconnected;
  }
  return Connected();
}

void TIB_Connection::SysBeforeLoginPrompt() { DoLinkEvent(cetBeforeLoginPrompt); }

void TIB_Connection::SysBeforeConnect() {
  FConnectionClosing = false;
  // A forced (script) pending status is kept, so it stays distinct from an ordinary connect.
  if (FConnectionStatus != csForcedConnectPending) FConnectionStatus = csConnectPending;
  try {
    DoBeforeConnect();
    DoLinkEvent(cetBeforeConnect);
    if (IB_Session() && IB_Session()->BeforeConnect) IB_Session()->BeforeConnect(*this);
  } catch (...) {
    // If any handler throws, the connect is abandoned and the status is taken back from the actual
    // attachment state.
    FConnectionStatus = Connected() ? csConnected : csDisconnected;
    throw;
  }
}

void TIB_Connection::SysLogin() {
  FLoginAttemptsDone = 0;
  FLoginAborted = false;
  // A LoginAttempts() of 0 means no limit. For example, with 3 the loop makes at most three
  // DoLogin and attach rounds.
  while (!Connected() && !FLoginAborted && (LoginAttempts() == 0 || FLoginAttemptsDone < LoginAttempts())) {
    ++FLoginAttemptsDone;
    DoLogin();
    // An abort from the login form skips the attach for that round and ends the loop.
    if (FLoginAborted) break;
    try {
      SysBeforeConnect();
      API_Connect();
    } catch (const std::exception& e) {
      if (!Connected()) FConnectionStatus = csDisconnected;
      DoLoginFailure(&e);
    }
  }
  // Success clears the abort flag and runs the after-connect step once. Failure calls
  // DoLoginFailure(nullptr), which always throws.
  if (Connected()) {
    FLoginAborted = false;
    SysAfterConnect();
  } else {
    FConnectionStatus = csDisconnected;
    DoLoginFailure(nullptr);
  }
}

std::string TIB_Connection::LoginRegistryKey() const {
  // An empty key setting, or no application handler, turns remembering off. A key other than
  // "%DEFAULT%" is used exactly as given.
  if (FLoginRegKey.empty()) return std::string();
  TIB_AppHandler* handler = IB_AppHandler();
  if (!handler) return std::string();
  if (FLoginRegKey != "%DEFAULT%") return FLoginRegKey;
  // The file name without its folder (after "/" or "\") and extension.
  std::string program = handler->ApplicationFileName();
  // When there is no separator, find_last_of gives npos and npos+1 wraps to 0, so nothing is
  // erased. For example, "C:\apps\Sales.exe" becomes "Sales.exe" and then "Sales".
  program.erase(0, program.find_last_of("/\\") + 1);
  if (const auto dot = program.rfind('.'); dot != std::string::npos) program.erase(dot);
  std::string key = "Software\\RUD\\ZUR\\Apps\\" + AnsiLowerCase(program) + "\\";
  // For example, with owner "Form1" and name "Conn1", the key ends in
  // "sales\Form1.Conn1\Settings".
  if (Owner() && !Owner()->Name().empty()) key += Owner()->Name() + ".";
  return key + Name() + "\\Settings";
}

void TIB_Connection::DoLogin() {
  // The remembered login: the last user, role and database of this
  // connection, kept by the program (needs an application handler).
  const std::string key = LoginRegistryKey();
  // The key is opened with create set. A stored database wins over the component's value. When
  // none is stored, the current one is written so it is there next time.
  if (!key.empty()) {
    TRegistry reg(TRegRootKey::rkCurrentUser);
    if (reg.OpenKey(key, true)) {
      const std::string user = reg.ReadString("LastUser");
      const std::string role = reg.ReadString("LastRole");
      const std::string database = reg.ReadString("Database");
      if (database.empty()) {
        reg.WriteString("Database", GetDatabase());
      } else {
        SetDatabase(database);
      }
      if (!user.empty()) SetUsername(user);
      if (!role.empty()) SetSQLRole(role);
      // This makes SysAfterConnect write the login back through RememberLogin.
      FLoginWasUsed = true;
    }
  }
  // OnLogin receives the current abort flag by reference and may set it. Without a handler, the
  // default form is shown.
  if (OnLogin) {
    bool aborted = FLoginAborted;
    OnLogin(*this, aborted);
    SetLoginAborted(aborted);
  } else {
    ShowLoginForm();
  }
}

void TIB_Connection::ShowLoginForm() {
  if (IB_OnShowLoginForm) {
    // The global hook is tried first, then the application handler. A false result from the form
    // means the user aborted; with neither available, an error is raised.
    SetLoginAborted(!IB_OnShowLoginForm(*this));
  } else if (TIB_AppHandler* handler = IB_AppHandler()) {
    SetLoginAborted(!handler->ShowLoginForm(*this));
  } else {
    throw EIB_Error(this, E_LoginFormNotImplemented);
  }
}

void TIB_Connection::DoLoginFailure(const std::exception* E) {
  // A failed attempt is handed to the session for reporting, and this method returns without
  // raising itself, so the login loop can try again.
  if (E) {
    CheckSession(true);
    IB_Session()->HandleInternalException(this, *E);
    return;
  }
  // An abort that should stay quiet raises EAbort. Any other final failure fires its events and
  // then raises E_LoginFailed.
  if (FLoginAborted && !FLoginAbortedShowMessage) throw EAbort();
  DoLinkEvent(cetLoginPromptFailed);
  Fire(OnLoginFailure);
  throw EIB_ConnectionError(this, E_LoginFailed);
}

void TIB_Connection::API_Connect() {
  // Attaching twice is a no-op.
  if (Connected()) return;
  // A notice of a library closed before this attach is of no concern to it.
  FClientLibClosed.store(false, std::memory_order_release);
  CheckSession(true);
  TIB_Session& session = *IB_Session();
  // Leftovers from an earlier attachment are cleared before the new credentials are gathered.
  FAliasParams.reset();
  FConnectedCharSet.clear();
  WipeConnectedPassword();

  // Which sources filled the credentials; written to the client monitor
  // without any value.
  std::string sources;
  const auto note = [&sources](const char* what) {
    if (!sources.empty()) sources += ", ";
    sources += what;
  };

  // The database is chosen in this order: the FORCED_DATABASE entry, the Database property, the
  // "SERVER NAME" entry, the alias, and finally ISC_DATABASE.
  std::string database = Trim(FParams.LinkValues("FORCED_DATABASE"));
  if (database.empty()) database = Trim(GetDatabase());
  if (database.empty()) {
    const std::string serverName = Trim(FParams.LinkValues("SERVER NAME"));
    if (!serverName.empty()) {
      SetDatabase(serverName);
      const int i = FParams.LinkIndex("SERVER NAME");
      // The "SERVER NAME" entry is moved into Database and deleted from the parameters, so it is
      // applied only once. LinkIndex is negative when the entry is absent.
      if (i >= 0) FParams.Delete(i);
      database = Trim(GetDatabase());
      if (database.empty()) database = serverName;
    }
  }
  if (database.empty() && !FAliasName.empty()) {
    database = Trim(GetAliasParams().LinkValues("SERVER NAME"));
    if (!database.empty()) note("database from alias");
  }
  // Only the user name is trimmed. The password and the role are taken as given.
  std::string username = Trim(Username());
  if (username.empty() && !FAliasName.empty()) {
    username = GetAliasParams().LinkValues("USER NAME");
    if (!username.empty()) note("user name from alias");
  }
  std::string password = Password();
  if (password.empty() && !FAliasName.empty()) {
    password = GetAliasParams().LinkValues("PASSWORD");
    if (!password.empty()) note("password from alias");
  }
  std::string rolename = SQLRole();
  if (rolename.empty() && !FAliasName.empty()) {
    rolename = GetAliasParams().LinkValues("ROLE NAME");
    if (!rolename.empty()) note("role from alias");
  }
  // The entries bind references to the locals, so the loop fills them in place. Only values that
  // are still empty are taken from the environment.
  const struct {
    std::string& value;
    const char* variable;
    const char* what;
  } fromEnv[] = {{username, "ISC_USER", "user name from ISC_USER"},
                 {password, "ISC_PASSWORD", "password from ISC_PASSWORD"},
                 {rolename, "ISC_ROLE", "role from ISC_ROLE"},
                 {database, "ISC_DATABASE", "database from ISC_DATABASE"}};
  for (const auto& e : fromEnv) {
    if (e.value.empty()) {
      e.value = Env(e.variable);
      if (!e.value.empty()) note(e.what);
    }
  }
  // Only the names of the sources go to the monitor, never their values.
  if (!sources.empty() && session.ClientMonitorHooksIn()) {
    session.OutputToMonitor(Name() + ".API_Connect(): " + sources);
  }
  // These connected copies are the ones the pool, creation and the DPB use. The local password is
  // wiped once it has been copied.
  FConnectedDatabase = database;
  FConnectedUsername = username;
  FConnectedPassword = password;
  FConnectedRolename = rolename;
  WipeString(password);

  if (database.empty()) throw EIB_ConnectionError(this, E_DatabaseNameBlank);
  // This entry is read up front; DatabaseCharSet substitutes it when the database reports NONE.
  const std::string defaultCharSetEntry = UpperEntry(FParams, "DEFAULT CHARSET");
  CheckConnectionPath(Path(), this);

  session.CheckClientLib(true);
  TIB_ClientLib* lib = session.IB_ClientLib();
  // For a drop, the pool is emptied before the grab below.
  if (FConnectionStatus == csDropPending) lib->ClearConnectionPool();
  // A create skips the pool and makes the database first. A custom create handler may or may not
  // leave a handle, and the `!FdbHandle` check below covers both cases.
  if (FConnectionStatus != csCreatePending) {
    TIB_PooledAttachmentHandle pooled =
        lib->GrabHandleFromConnectionPool(FConnectedDatabase, FConnectedUsername, FConnectedPassword,
                                          FConnectedRolename, UpperEntry(FParams, "CHARACTER SET"));
    // A pooled handle matches on the database, user, password, role and configured character set.
    if (pooled) {
      AdoptHandle(std::move(pooled));
      if (VerifyConnection()) {
        FLastConnected = Now();
        // The pool keys on the configured character set; without one the
        // attachment was made with the database's default.
        FConnectedCharSet = UpperEntry(FParams, "CHARACTER SET");
        if (FConnectedCharSet.empty()) {
          try {
            FConnectedCharSet = DatabaseCharSet(defaultCharSetEntry);
          } catch (...) {
            AbandonAttachment();
            throw;
          }
        }
      } else {
        // A dead pooled attachment: release the client's handle.
        DetachQuietly();
        // The lost flag is cleared before the fresh attach below.
        FConnectionWasLost = false;
      }
    }
  } else {
    DoCreateDatabase(FConnectedDatabase, FConnectedUsername, FConnectedPassword);
  }

  // This runs when neither the pool nor the create step supplied a handle.
  if (!FdbHandle) {
    TIB_DPBLogin login{FConnectedUsername, FConnectedPassword, FConnectedRolename, FTrustedAuthOnly};
    TIB_DPB dpb;
    BuildDPB(FParams, login, dpb, FConnectedCharSet, this);
    // The login copy is wiped as soon as the DPB holds the password.
    WipeString(login.Password);
    // With trusted authentication, the user and password are dropped from the connected values, so
    // they do not key the pool later.
    if (FTrustedAuthOnly) {
      FConnectedUsername.clear();
      WipeConnectedPassword();
    }
    // OnCustomizeDPB can still change the block before the attach.
    if (OnCustomizeDPB) OnCustomizeDPB(*this, dpb);
    AttachLoop(database, dpb, defaultCharSetEntry);
    // The block is wiped after the attach because it carries the password.
    dpb.Wipe();
    // No handle and no exception: the success fields below are left untouched.
    if (!FdbHandle) return;
  }

  try {
    // A character set name that cannot be looked up abandons the attachment.
    if (!FConnectedCharSet.empty()) FCharID = static_cast<int16_t>(GetCharIDFromCharSet(FConnectedCharSet));
  } catch (...) {
    AbandonAttachment();
    throw;
  }
  // These are set only after a handle exists and its character id is known.
  FIsHandleShared = false;
  FRequestReconnect = false;
  FLastOpened = Now();
  FConnectionWasLost = false;
  session.ResetPassiveMaintenance(this);
}

void TIB_Connection::AttachLoop(const std::string& database, TIB_DPB& dpb, const std::string& defaultCharSetEntry) {
  TIB_Session& session = *IB_Session();
  // The name is encoded once with the current FCharID; a re-attach reuses the same name.
  const std::string name = zurEncodeA(FCharID, database);
  // When a character set is configured, no re-attach for the default character set happens.
  const bool charSetGiven = !UpperEntry(FParams, "CHARACTER SET").empty();
  bool reattach = false;
  // Each call loads the library, takes the lock and creates a handle object if none exists. The
  // call sees dpb by reference, so a re-attach picks up the added lc_ctype.
  const auto attach = [&](ISC_STATUS* status) {
    // The library is loaded (under GlobalCS) before the attach lock is
    // taken: GlobalCS comes first (docs/design.md, Threads).
    session.CheckClientLib(true);
    AttachLock lock;
    if (!FdbHandle) FdbHandle = TIB_AttachmentHandle(&session);
    return session.isc_attach_database(status, static_cast<short>(name.size()), name.data(), FdbHandle.Address(),
                                       static_cast<short>(dpb.Length()), dpb.Data());
  };
  // For example, with no CHARACTER SET entry and a database default of WIN1252: attach, read
  // WIN1252, detach, add lc_ctype WIN1252, attach again, then stop because reattach is true.
  for (;;) {
    ISC_STATUS_ARRAY status = {};
    ISC_STATUS rc = attach(status);
    // An I/O error with auto-create switched on marks the status csCreatePending. SysConnect later
    // reads that mark and runs the after-create path.
    if (rc != 0 && IsDatabaseIOError(status[1]) && FAllowAutoCreate) {
      FConnectionStatus = csCreatePending;
      DoCreateDatabase(FConnectedDatabase, FConnectedUsername, FConnectedPassword);
      // The create step must leave the pending status as it found it.
      if (FConnectionStatus != csCreatePending) {
        throw std::logic_error("Assertion failed: IB_ConnectionConnect.cpp, status changed while creating");
      }
      if (!FdbHandle) {
        // The status vector is cleared so the earlier error does not stay in it.
        std::memset(status, 0, sizeof status);
        rc = attach(status);
      } else {
        rc = 0;
      }
    }
    if (rc != 0) {
      // A local file the engine cannot read is deleted directly; when that succeeds, the loop ends
      // with no handle.
      if (FConnectionStatus == csDropPending && status[1] == isc_wrong_ods && Protocol() == cpLocal) {
        // Only an explicit drop or remove deletes a file the engine cannot read.
        std::error_code ec;
        if (std::filesystem::remove(Path(), ec)) break;
      }
      // The handle is released before the report, and the break covers a report that does not
      // raise.
      FdbHandle.Release();
      session.HandleException(this, rc, status, true);
      break;
    }
    // On the drop path, the attach exists only so it can be dropped. The handle is released
    // whether the drop succeeds or fails.
    if (FConnectionStatus == csDropPending) {
      ISC_STATUS_ARRAY dropStatus = {};
      ISC_STATUS dropRc = 0;
      {
        AttachLock lock;
        dropRc = session.isc_drop_database(dropStatus, FdbHandle.Address());
      }
      // A refused drop leaves an open attachment, which is detached before the error is reported.
      if (dropRc != 0) {
        DetachQuietly();
        session.HandleException(this, dropRc, dropStatus, true);
      }
      FdbHandle.Release();
      break;
    }
    // This runs only on the first pass, with no configured character set and none known yet (a
    // pooled handle has already set one).
    if (!reattach && !charSetGiven && FConnectedCharSet.empty()) {
      std::string cs;
      try {
        cs = DatabaseCharSet(defaultCharSetEntry);
      } catch (...) {
        AbandonAttachment();
        throw;
      }
      FConnectedCharSet = cs;
      // With NONE, the current attachment is kept; for example, NONE with no DEFAULT CHARSET entry
      // causes no re-attach.
      if (cs != "NONE") {
        DetachQuietly();
        dpb.AddString(isc_dpb_lc_ctype, cs, this);
        reattach = true;
        continue;
      }
    }
    break;
  }
  // The time is stamped only when a handle survived the loop.
  if (FdbHandle) FLastConnected = Now();
}

// The database's default character set for the attachment: NONE becomes
// the "DEFAULT CHARSET" entry, and nothing becomes NONE.
std::string TIB_Connection::DatabaseCharSet(const std::string& defaultCharSetEntry) {
  // For example, a reported "win1252" gives "WIN1252"; NONE with a "UTF8" entry gives "UTF8"; NONE
  // with no entry becomes empty and then "NONE".
  std::string cs = AnsiUpperCase(lumbro::GetDefaultCharSet(*IB_Session(), FdbHandle.Address(), 3, this));
  if (cs == "NONE") cs = defaultCharSetEntry;
  if (cs.empty()) cs = "NONE";
  return cs;
}

// Detaches inside the attach lock; a failure is reported without raising.
// The handle and the cached statement handles are cleared in every case.
void TIB_Connection::DetachQuietly() {
  // A detach is tried only when there is a handle that is not the invalid marker and a session
  // exists. Its error is reported with raising off.
  if (FdbHandle && FdbHandle.Get() != InvalidDbHandle && IB_Session()) {
    ISC_STATUS_ARRAY status = {};
    ISC_STATUS rc = 0;
    {
      AttachLock lock;
      rc = IB_Session()->isc_detach_database(status, FdbHandle.Address());
    }
    if (rc != 0) IB_Session()->HandleException(this, rc, status, false);
  }
  FdbHandle.Release();
  FStmtHandleCache.Abandon();
}

// An error after a successful attach: detach, forget the handle and go
// back to disconnected, so the next Connect starts afresh.
void TIB_Connection::AbandonAttachment() {
  // Even if reporting throws, the handle and the cached statements are still cleared. An FCharID
  // of -1 and an FCodePage of 0 mean no character set is known.
  try {
    DetachQuietly();
  } catch (...) {
    FdbHandle.Release();
    FStmtHandleCache.Abandon();
  }
  FCharID = -1;
  FCodePage = 0;
  FConnectionStatus = csDisconnected;
  WipeConnectedPassword();
}

void TIB_Connection::WipeConnectedPassword() { WipeString(FConnectedPassword); }

void TIB_Connection::DoCreateDatabase(const std::string& Database, const std::string& Username,
                                      const std::string& Password) {
  // A custom handler replaces the built-in create entirely.
  if (OnCustomCreateDatabase) {
    OnCustomCreateDatabase(*this, Database, Username, Password);
    return;
  }
  CheckSession(true);
  // The built-in create takes the page size, character set and dialect from the component's
  // properties.
  lumbro::CreateDatabase(*IB_Session(), Database, Username, Password, PageSize(), CharSet(), SQLDialect());
}

void TIB_Connection::SysAfterConnect() {
  // The status is set first, and the characteristics are marked stale, so the calls below read the
  // new attachment.
  FConnectionStatus = csConnected;
  FCharacteristicsValid = false;
  try {
    // The login is written back only after a prompted login that read the registry key.
    if (FLoginWasUsed) {
      FLoginWasUsed = false;
      RememberLogin();
    }
    if (IB_Session() && IB_Session()->ClientMonitorHooksIn()) {
      TIB_ConnectCharacteristics c;
      GetCharacteristics(c);
      std::string t = Name() + ".AfterConnect\r\n";
      // Each line is two-space indented and ends in CRLF, for example "  dbPage_Size = 8192".
      const auto line = [&t](const char* name, const std::string& v) { t += std::string("  ") + name + " = " + v + "\r\n"; };
      const auto num = [&line](const char* name, long long v) { line(name, std::to_string(v)); };
      num("dbAllocation", c.dbAllocation);
      num("dbLevelPrefix", c.dbLevelPrefix);
      num("dbBase_Level", c.dbBase_Level);
      num("dbFilePrefix", c.dbFilePrefix);
      line("dbFile", c.dbFile);
      line("dbSite", c.dbSite);
      num("dbImplementationPrefix", c.dbImplementationPrefix);
      num("dbImplementation", c.dbImplementation);
      num("dbClass", c.dbClass);
      num("dbNo_Reserve", c.dbNo_Reserve);
      num("dbForced_Writes", c.dbForced_Writes);
      num("dbODS_Minor_Version", c.dbODS_Minor_Version);
      num("dbODS_Version", c.dbODS_Version);
      num("dbPage_Size", c.dbPage_Size);
      num("dbVersionPrefix", c.dbVersionPrefix);
      line("dbVersion", c.dbVersion);
      num("dbFBVersionPrefix", c.dbFBVersionPrefix);
      line("dbFBVersion", c.dbFBVersion);
      line("dbPlatform", c.dbPlatform);
      line("dbBuildType", c.dbBuildType);
      line("dbBuildInfo", c.dbBuildInfo);
      num("dbServer_Major_Version", c.dbServer_Major_Version);
      num("dbServer_Minor_Version", c.dbServer_Minor_Version);
      num("dbServer_Release", c.dbServer_Release);
      num("dbServer_Build", c.dbServer_Build);
      num("dbSweep_Interval", c.dbSweep_Interval);
      num("dbPage_Buffers", c.dbPage_Buffers);
      num("dbSQLDialect", c.dbSQLDialect);
      line("dbReadOnly", c.dbReadOnly ? "True" : "False");
      num("dbSizeInPages", c.dbSizeInPages);
      line("dbEUA_Active", c.dbEUA_Active ? "True" : "False");
      IB_Session()->OutputToMonitor(t);
    }
    // poAuto detects the order through a temporary statement handle, which is freed on both paths;
    // the flag passed differs between failure and success.
    if (ParameterOrder() == poAuto) {
      TIB_ConnectCharacteristics c;
      GetCharacteristics(c);
      TIB_StatementHandle stmt;
      AllocateStmtHandle(stmt);
      try {
        FOldParameterOrder = lumbro::GetOldParameterOrder(*IB_Session(), FdbHandle.Address(), c.dbODS_Version, 3, stmt, this);
      } catch (...) {
        DeallocateStmtHandle(stmt, false);
        throw;
      }
      DeallocateStmtHandle(stmt, true);
    } else {
      FOldParameterOrder = ParameterOrder() == poOld;
    }
    InvalidateCachedInformation();
    // FCharID is -1 when no character set was known at attach. It is resolved in this order: the
    // CHARACTER SET entry, the DEFAULT CHARSET entry, then GetDefaultCharSet().
    if (FCharID == -1) {
      std::string cs = UpperEntry(FParams, "CHARACTER SET");
      if (cs.empty()) cs = UpperEntry(FParams, "DEFAULT CHARSET");
      if (!cs.empty()) FCharID = static_cast<int16_t>(GetCharIDFromCharSet(cs));
      if (FCharID == -1) {
        // Looked up by its name: the id is the entry's, not the name.
        const std::string def = GetDefaultCharSet();
        if (!def.empty()) FCharID = static_cast<int16_t>(GetCharIDFromCharSet(def));
      }
    }
    FCodePage = GetCodepageFromCharID(FCharID);
  } catch (...) {
    AbandonAttachment();
    throw;
  }
  // Link events fire first, then the component's own events, then the session's handler.
  DoLinkEvent(cetConnectedChanged);
  DoLinkEvent(cetAfterConnect);
  DoConnectedChanged();
  DoAfterConnect();
  if (IB_Session() && IB_Session()->AfterConnect) IB_Session()->AfterConnect(*this);
}

void TIB_Connection::RememberLogin() {
  // Writes the same three values that DoLogin reads, under the same key.
  const std::string key = LoginRegistryKey();
  if (key.empty()) return;
  TRegistry reg(TRegRootKey::rkCurrentUser);
  if (!reg.OpenKey(key, true)) return;
  reg.WriteString("Database", GetDatabase());
  reg.WriteString("LastUser", Username());
  reg.WriteString("LastRole", SQLRole());
}

// ---- Disconnecting ------------------------------------------------------------------------------

void TIB_Connection::SysDisconnect() {
  // The order is: before-disconnect, the detach, clearing the character set, then the
  // after-disconnect events.
  if (!Connected()) return;
  SysBeforeDisconnect();
  API_Disconnect();
  FCharID = -1;
  FCodePage = 0;
  SysAfterDisconnect();
}

void TIB_Connection::SysBeforeDisconnect() {
  // The status is set first so the handlers below see a disconnect in progress.
  FConnectionStatus = csDisconnectPending;
  try {
    DoBeforeDisconnect();
    // Cached changes are given up only by a deliberate disconnect: an
    // attachment the server ended keeps them for the next one. Only then
    // is the attachment asked whether it still stands.
    const auto cachedPending = [](const TIB_Transaction* t) { return t->GetCachedUpdatePendingCount() > 0; };
    if (!FConnectionWasLost && std::any_of(FTransactionList.begin(), FTransactionList.end(), cachedPending))
      VerifyConnection();
    FConnectionClosing = true;
    // Transactions are closed before statements are unprepared. Both lists can shrink as items
    // leave, hence the walk that restarts on change.
    WalkChangingList(FTransactionList, [](TIB_Transaction* t) { t->Close(); });
    WalkChangingList(FStatementList, [](TIB_StatementPeer* s) { s->Unprepare(); });
    FreeStmtHandleCache(0);
    DoLinkEvent(cetBeforeDisconnect);
    if (IB_Session() && IB_Session()->BeforeDisconnect) IB_Session()->BeforeDisconnect(*this);
  } catch (...) {
    // If any step throws, the closing flag is restored and the status is taken from the actual
    // attachment.
    FConnectionClosing = false;
    FConnectionStatus = Connected() ? csConnected : csDisconnected;
    throw;
  }
}

void TIB_Connection::API_Disconnect() {
  // The guard runs on every path, including the pool hand-over, early returns and exceptions.
  TScopeGuard finally{[this] {
    FdbHandle.Release();
    // Statements of a detached attachment went with it.
    FStmtHandleCache.Abandon();
    FIsHandleShared = false;
    FLastClosed = Now();
    WipeConnectedPassword();
  }};
  CheckSession(true);
  TIB_Session& session = *IB_Session();
  if (FIsHandleShared) {
    // To the pool, keyed on the configured character set, as a later
    // attach asks.
    session.CheckClientLib(true);
    TIB_ClientLib* lib = session.IB_ClientLib();
    // The handle is moved into the pooled object, so the guard's Release acts on the moved-from
    // handle.
    lib->SaveHandleIntoConnectionPool(FConnectedDatabase, FConnectedUsername, FConnectedPassword,
                                      FConnectedRolename, UpperEntry(FParams, "CHARACTER SET"),
                                      TIB_PooledAttachmentHandle(lib, std::move(FdbHandle)));
    return;
  }
  // The result of the detach is ignored here.
  if (FConnectionWasLost) {
    // The server has gone; releasing the client's handle cannot reach it
    // and its error says nothing new.
    ISC_STATUS_ARRAY status = {};
    AttachLock lock;
    session.isc_detach_database(status, FdbHandle.Address());
    return;
  }
  // For a drop, a successful isc_drop_database ends the attachment itself.
  if (FConnectionStatus == csDropPending) {
    ISC_STATUS_ARRAY status = {};
    const ISC_STATUS rc = session.isc_drop_database(status, FdbHandle.Address());
    if (rc != 0) {
      // A refused drop leaves the attachment open: detach it before raising.
      DetachQuietly();
      session.HandleException(this, rc, status, true);
    }
    return;
  }
  ISC_STATUS_ARRAY status = {};
  ISC_STATUS rc = 0;
  bool reconnect = false;
  {
    AttachLock lock;
    // The invalid marker skips the detach, leaving rc at 0.
    if (FdbHandle.Get() != InvalidDbHandle) rc = session.isc_detach_database(status, FdbHandle.Address());
    // The reconnect decision is taken under the lock, and only after a clean detach.
    reconnect = rc == 0 && FRequestReconnect;
  }
  if (rc != 0) session.HandleException(this, rc, status, false);
  // A requested reconnect attaches again right after the detach and then detaches quietly.
  // API_Connect clears FRequestReconnect when it gets a handle.
  if (reconnect) {
    FdbHandle.Release();
    API_Connect();
    DetachQuietly();
  }
}

void TIB_Connection::SysAfterDisconnect() {
  // Clears the closing flag and the status, then fires the same event order as on connect.
  FConnectionClosing = false;
  FConnectionStatus = csDisconnected;
  InvalidateCachedInformation();
  DoLinkEvent(cetConnectedChanged);
  DoLinkEvent(cetAfterDisconnect);
  DoConnectedChanged();
  DoAfterDisconnect();
  if (IB_Session() && IB_Session()->AfterDisconnect) IB_Session()->AfterDisconnect(*this);
}

// ---- Creating and dropping ----------------------------------------------------------------------

void TIB_Connection::SysBeforeCreateDatabase() {
  // The before-connect events run first; the status is then overridden so that API_Connect skips
  // the pool and creates the database.
  SysBeforeConnect();
  FConnectionStatus = csCreatePending;
  Fire(BeforeCreateDatabase);
  DoLinkEvent(cetBeforeCreateDatabase);
}

void TIB_Connection::SysCreateDatabase() {
  if (Connected()) return;
  SysBeforeCreateDatabase();
  try {
    API_Connect();
  } catch (...) {
    if (!Connected()) FConnectionStatus = csDisconnected;
    throw;
  }
  // The after-create path ends in SysAfterConnect, so the connect events fire as well.
  if (Connected()) SysAfterCreateDatabase();
}

void TIB_Connection::SysAfterCreateDatabase() {
  // The status is set to connected before the after-create events fire.
  FConnectionStatus = csConnected;
  DoLinkEvent(cetAfterCreateDatabase);
  Fire(AfterCreateDatabase);
  SysAfterConnect();
}

void TIB_Connection::SysBeforeDropDatabase() {
  // An open attachment first closes its transactions and statements, as on any disconnect.
  if (Connected()) SysBeforeDisconnect();
  FConnectionStatus = csDropPending;
  Fire(BeforeDropDatabase);
  DoLinkEvent(cetBeforeDropDatabase);
}

void TIB_Connection::SysDropDatabase() {
  if (!Connected()) return;
  SysBeforeDropDatabase();
  try {
    // With the drop pending, API_Disconnect drops the database instead of detaching.
    API_Disconnect();
  } catch (...) {
    // The attachment is gone either way (a refused drop detaches).
    if (!Connected()) {
      FCharID = -1;
      FCodePage = 0;
      SysAfterDisconnect();
    }
    throw;
  }
  // The drop events follow the disconnect events.
  if (!Connected()) SysAfterDropDatabase();
}

// The disconnect events fire before the drop events.
void TIB_Connection::SysAfterDropDatabase() {
  FCharID = -1;
  FCodePage = 0;
  SysAfterDisconnect();
  DoLinkEvent(cetAfterDropDatabase);
  Fire(AfterDropDatabase);
}

void TIB_Connection::DoHandleError(TObject* Sender, int32_t ErrCode, const TIB_StatusVector& Status,
                                   TStringList& ErrorMessage, TStringList& ErrorCodes, int32_t SQLCODE,
                                   TStringList& SQLMessage, TStringList& SQL, bool& RaiseException) {
  // While dropping, an error saying the file is gone is not raised, so dropping a vanished file
  // counts as done.
  if (FConnectionStatus == csDropPending && DatabaseFileIsGone(ErrCode, SQLCODE, Status)) {
    RaiseException = false;
  }
  TIB_Component::DoHandleError(Sender, ErrCode, Status, ErrorMessage, ErrorCodes, SQLCODE, SQLMessage, SQL,
                               RaiseException);
}

// ---- DDL and passive maintenance -----------------------------------------------------------------

void TIB_Connection::SysBeforeExecDDL() {
  Fire(BeforeExecDDL);
  DoLinkEvent(cetBeforeExecDDL);
}

void TIB_Connection::SysAfterExecDDL() {
  // After DDL, both the cached information and the local schema cache files are thrown away.
  InvalidateCachedInformation();
  SchemaCache().DeleteLocalFiles();
  DoLinkEvent(cetAfterExecDDL);
  Fire(AfterExecDDL);
}

void TIB_Connection::FlushSchemaCache() {
  // The begin and end markers are written only when the monitor is hooked in.
  const bool trace = IB_Session() && IB_Session()->ClientMonitorHooksIn();
  if (trace) IB_Session()->OutputToMonitor(Name() + ".FlushSchemaCache(Begin)");
  SysAfterExecDDL();
  FreeStmtHandleCache(0);
  if (trace) IB_Session()->OutputToMonitor(Name() + ".FlushSchemaCache(End)");
}

bool TIB_Connection::NeedPassiveMaintenance() {
  // Any live attachment asks for maintenance; otherwise the base class decides.
  if (FdbHandle && FdbHandle.Get() != InvalidDbHandle) return true;
  return TIB_Component::NeedPassiveMaintenance();
}

// There are no tasks to run, so each call reports done at once.
void TIB_Connection::ProcessPassiveTasks(bool& IsDone, bool& /*IsWaiting*/, bool& /*IsAborted*/) { IsDone = true; }

}  // namespace lumbro
