// Finds and loads the client library and binds its functions.
#include "db/client/IB_ClientLib.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "db/client/IB_ConnectionPool.h"
#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Paths.h"
#include "db/client/IB_Scramble.h"
#include "db/client/IB_Session.h"
#include "db/client/IB_SharedState.h"
#include "platform/plPaths.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// The default library; guarded by GlobalCS while that exists.
TIB_ClientLib* g_defaultLib = nullptr;
bool g_defaultLibOwned = false;  // made here, so freed with the module

std::string FolderOf(const std::string& fileName) {
  const std::size_t slash = fileName.rfind('/');
  return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

// The global lock while the layer runs; after it has stopped, no lock.
std::unique_lock<TIB_CriticalSection> LockGlobalCS() {
  TIB_CriticalSection* cs = GlobalCS();
  return cs ? std::unique_lock<TIB_CriticalSection>(*cs) : std::unique_lock<TIB_CriticalSection>();
}

// "$(NAME)" references replaced by the environment's values, at most ten.
// A reference to an empty or unset variable stays, and so do all after it.
std::string ExpandEnvReferences(std::string name) {
  for (int pass = 0; pass < 10; ++pass) {
    const std::size_t open = name.find("$(");
    if (open == std::string::npos) break;
    const std::size_t close = name.find(')', open + 2);
    if (close == std::string::npos) break;
    const std::string value = GetEnvVariable(name.substr(open + 2, close - open - 2));
    if (!value.empty()) name.replace(open, close - open + 1, value);
  }
  return name;
}

std::atomic<bool> g_pastExit{false};

// Runs at exit before the client library's own exit handlers (registered
// while it loaded and first attached, so earlier than this one): every
// pooled attachment is detached while the client still works.
void ClearConnectionPoolsAtExit() {
  if (auto* list = ClientLib_List()) {
    list->Locked([](std::vector<TIB_ClientLib*>& libs) {
      for (TIB_ClientLib* lib : libs) lib->ClearConnectionPool();
    });
  }
  g_pastExit.store(true, std::memory_order_release);
}

// Registered with the first pooled attachment, after the client has made
// one.
void RegisterPoolExitHandler() {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(ClearConnectionPoolsAtExit); });
}

}  // namespace

bool ClientLibsPastExit() { return g_pastExit.load(std::memory_order_acquire); }

TIB_ClientLib* GetDefaultClientLib() {
  TIB_CriticalSection* cs = GlobalCS();
  if (!cs) return g_defaultLib;
  std::lock_guard<TIB_CriticalSection> lock(*cs);
  if (!g_defaultLib) {
    TIB_ClientLib* first = nullptr;
    if (auto* list = ClientLib_List()) {
      list->Locked([&](std::vector<TIB_ClientLib*>& items) {
        if (!items.empty()) first = items.front();
      });
    }
    if (first) {
      g_defaultLib = first;
      g_defaultLibOwned = false;
    } else {
      g_defaultLib = new TIB_ClientLib(nullptr);
      g_defaultLibOwned = true;
    }
  }
  return g_defaultLib;
}

void FreeDefaultClientLib() {
  TIB_ClientLib* lib = g_defaultLibOwned ? g_defaultLib : nullptr;
  g_defaultLib = nullptr;
  g_defaultLibOwned = false;
  TComponent::Free(lib);
}

std::string PoolKeyPhrase() {
  const std::string v = GetEnvVariable("LUMBRO_POOL_KEY_PHRASE");
  return v.empty() ? std::string(PoolKeyPhraseDefault) : v;
}

// ---- TIB_ClientLib --------------------------------------------------------------

TIB_ClientLib::TIB_ClientLib(TComponent* owner) : TComponent(owner) {
  if (auto* list = ClientLib_List()) list->Add(this);
}

TIB_ClientLib::~TIB_ClientLib() {
  {
    const auto lock = LockGlobalCS();
    UnloadLibrary();
  }
  ForgetSessions();
  if (auto* list = ClientLib_List()) list->Remove(this);
  const auto lock = LockGlobalCS();
  if (g_defaultLib == this) {
    g_defaultLib = nullptr;
    g_defaultLibOwned = false;
  }
}

void TIB_ClientLib::ForgetSessions() {
  WithSessionListLocked([this] {
    FSessions.Locked([](std::vector<TIB_SessionBase*>& sessions) {
      for (TIB_SessionBase* session : sessions) session->FIB_ClientLib = nullptr;
      sessions.clear();
    });
  });
}

void TIB_ClientLib::Teardown() {
  Close();
  TComponent::Teardown();
}

void TIB_ClientLib::SetFilename(const std::string& name) {
  if (name == FFilename) return;
  Close();
  FFilename = name;
}

void TIB_ClientLib::DoBeforeClientLibOpen() {
  if (BeforeClientLibOpen) BeforeClientLibOpen(*this);
}
void TIB_ClientLib::DoBeforeClientLibClose() {
  if (BeforeClientLibClose) BeforeClientLibClose(*this);
}
void TIB_ClientLib::DoAfterClientLibOpen() {
  if (AfterClientLibOpen) AfterClientLibOpen(*this);
}
void TIB_ClientLib::DoAfterClientLibClose() {
  if (AfterClientLibClose) AfterClientLibClose(*this);
}

void TIB_ClientLib::Open() {
  if (IsLoaded()) return;
  TIB_CriticalSection* cs = GlobalCS();
  if (!cs) return;
  std::lock_guard<TIB_CriticalSection> lock(*cs);
  if (IsLoaded()) return;
  DoBeforeClientLibOpen();
  SearchAndLoad();
  BindEntries();
  // Only now may another thread that finds the library loaded call it.
  FLoaded.store(true, std::memory_order_release);
  DoAfterClientLibOpen();
}

void TIB_ClientLib::Close() {
  if (!IsLoaded()) return;
  const auto lock = LockGlobalCS();
  if (!IsLoaded()) return;  // another thread closed it meanwhile
  DoBeforeClientLibClose();
  NotifyClientLibClosing(this);
  UnloadLibrary();
  DoAfterClientLibClose();
}

void TIB_ClientLib::UnloadLibrary() {
  FLoaded.store(false, std::memory_order_release);
  ClearConnectionPool();  // detaches every pooled handle
  if (FGDS_Handle) ::dlclose(FGDS_Handle);
  FGDS_Handle = nullptr;
  ClearEntries();
}

void TIB_ClientLib::ClearEntries() {
#define IB_CLEAR_ENTRY(field, symbol) Fdll_##field = nullptr;
  IB_REQUIRED_CLIENT_ENTRIES(IB_CLEAR_ENTRY)
  IB_OPTIONAL_CLIENT_ENTRIES(IB_CLEAR_ENTRY)
#undef IB_CLEAR_ENTRY
}

bool TIB_ClientLib::OpenClientLibrary(const std::string& name) {
  // The library stays mapped after dlclose: a client library keeps threads
  // and exit handlers of its own that must not lose their code.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* why = ::dlerror();
    FLastLoadError = why ? why : "";
    return false;
  }
  FGDS_Handle = handle;
  FGDS_LibName = name;
  if (monitor_ClientTrace) monitor_ClientTrace("ClientLib = " + name);
  return true;
}

void TIB_ClientLib::OpenSpecificDir(const std::string& name) {
  const std::string expanded = ExpandEnvReferences(name);
  if (!OpenClientLibrary(expanded)) {
    throw std::runtime_error(std::string(E_UnableToLoadClientLibrary) + ": " + expanded);
  }
  // The library's folder goes first in the search path, for the tools and
  // libraries it starts itself.
  std::string folder = FolderOf(expanded);
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (!folder.empty()) AmendSystemSearchPath(folder, 0);
}

void TIB_ClientLib::SearchAndLoad() {
  std::string name = FFilename;
  if (name.empty() && IB_GetClientLibNameFunc) name = IB_GetClientLibNameFunc();
  if (!name.empty()) {
    OpenSpecificDir(name);
    return;
  }
  const char* const folderOrder[] = {ZUR_FBEMBED_DLL, ZUR_IBTOGO, ZUR_FBCLIENT_DLL, ZUR_IBGDS};
  const char* const pathOrder[] = {ZUR_FBCLIENT_DLL, ZUR_FBEMBED_DLL, ZUR_IBGDS, ZUR_IBTOGO};
  const std::string moduleDir = FolderOf(GetCurrent_DLL_EXE_Name());
  const std::string programDir = AppendPathDelim(ExecutableDir());
  if (!moduleDir.empty() && moduleDir != programDir) {
    for (const char* file : folderOrder) {
      if (OpenClientLibrary(moduleDir + file)) return;
    }
  }
  if (!programDir.empty()) {
    for (const char* file : folderOrder) {
      if (OpenClientLibrary(programDir + file)) return;
    }
  }
  for (const char* file : pathOrder) {
    if (OpenClientLibrary(file)) return;
  }
  if (!IB_FindClientLibNameFunc) {
    std::string msg = std::string(E_UnableToLoadClientLibrary) + ": ";
    for (std::size_t i = 0; i < std::size(pathOrder); ++i) {
      if (i) msg += " or ";
      msg += pathOrder[i];
    }
    throw std::runtime_error(msg);
  }
  name = IB_FindClientLibNameFunc();
  if (name.empty()) throw std::runtime_error(E_UnableToLoadClientLibrary);
  OpenSpecificDir(name);
}

void* TIB_ClientLib::GetProcAddr(const char* name) {
  void* p = ::dlsym(FGDS_Handle, name);
  if (!p) throw EIB_Error(this, Format(E_UnableToLocateDllImport, name));
  return p;
}

void TIB_ClientLib::BindEntries() {
  try {
#define IB_BIND_REQUIRED(field, symbol) Fdll_##field = reinterpret_cast<decltype(Fdll_##field)>(GetProcAddr(#symbol));
    IB_REQUIRED_CLIENT_ENTRIES(IB_BIND_REQUIRED)
#undef IB_BIND_REQUIRED
  } catch (...) {
    // A library without a required function is no use: unload it rather
    // than leave entries that would call nothing.
    UnloadLibrary();
    throw;
  }
#define IB_BIND_OPTIONAL(field, symbol) \
  Fdll_##field = reinterpret_cast<decltype(Fdll_##field)>(::dlsym(FGDS_Handle, #symbol));
  IB_OPTIONAL_CLIENT_ENTRIES(IB_BIND_OPTIONAL)
#undef IB_BIND_OPTIONAL
}

TIB_RowsAffected TIB_ClientLib::GetRowsAffected(isc_stmt_handle* stmtHandle) {
  TIB_RowsAffected result;
  if (!stmtHandle || *stmtHandle == 0 || !Fdll_dsql_sql_info || !Fdll_vax_integer) return result;
  constexpr int answerSize = 256;
  char request[11] = {isc_info_sql_records};
  char answer[answerSize] = {};
  ISC_STATUS_ARRAY status = {};
  if (Fdll_dsql_sql_info(status, stmtHandle, sizeof request, request, answerSize, answer) != 0) return result;
  if (answer[0] != isc_info_sql_records) return result;
  const ISC_LONG length = Fdll_vax_integer(answer + 1, 2);
  if (length < 0 || length > 255) throw EIB_Error(this, E_InvalidRowsAffectedBuffer);
  // Items up to isc_info_end: tag, 2-byte length, value. Every read stays
  // inside the answer buffer; an item that would leave it is an error.
  int pos = 3;
  for (;;) {
    if (pos >= answerSize) throw EIB_Error(this, E_InvalidRowsAffectedBuffer);
    const unsigned char tag = static_cast<unsigned char>(answer[pos]);
    if (tag == isc_info_end) break;
    if (pos + 3 > answerSize) throw EIB_Error(this, E_InvalidRowsAffectedBuffer);
    const ISC_LONG itemLength = Fdll_vax_integer(answer + pos + 1, 2);
    if (itemLength < 0 || itemLength > 4 || pos + 3 + itemLength > answerSize) {
      throw EIB_Error(this, E_InvalidRowsAffectedBuffer);
    }
    const int32_t value = Fdll_vax_integer(answer + pos + 3, static_cast<short>(itemLength));
    switch (tag) {
      case isc_info_req_select_count: result.SelectCount = value; break;
      case isc_info_req_insert_count: result.InsertCount = value; break;
      case isc_info_req_update_count: result.UpdateCount = value; break;
      case isc_info_req_delete_count: result.DeleteCount = value; break;
      default: throw EIB_Error(this, E_InvalidRowsAffectedBuffer);
    }
    pos += 3 + itemLength;
  }
  return result;
}

// ---- Connection pool --------------------------------------------------------------

// FConnectionPoolGuard covers the pool's making, lookup and freeing; the
// pool's own lock covers its items. Pooled handles are detached outside both.

void TIB_ClientLib::SaveHandleIntoConnectionPool(const std::string& database, const std::string& username,
                                                 const std::string& password, const std::string& rolename,
                                                 const std::string& charSet, TIB_PooledAttachmentHandle&& handle) {
  std::string scrambled = JumbleString(password, PoolKeyPhrase(), 1);
  RegisterPoolExitHandler();
  std::lock_guard<std::mutex> guard(FConnectionPoolGuard);
  if (!FConnectionPool) FConnectionPool = std::make_unique<TIB_ConnectionPool>(this);
  FConnectionPool->Add(std::make_unique<TIB_ConnectionPoolItem>(FConnectionPool.get(), std::move(handle), database,
                                                                username, std::move(scrambled), rolename, charSet));
}

TIB_PooledAttachmentHandle TIB_ClientLib::GrabHandleFromConnectionPool(const std::string& database,
                                                                       const std::string& username,
                                                                       const std::string& password,
                                                                       const std::string& rolename,
                                                                       const std::string& charSet) {
  const std::string scrambled = JumbleString(password, PoolKeyPhrase(), 1);
  std::unique_ptr<TIB_ConnectionPoolItem> item;
  {
    std::lock_guard<std::mutex> guard(FConnectionPoolGuard);
    if (FConnectionPool) item = FConnectionPool->Take(database, username, scrambled, rolename, charSet);
  }
  if (!item) return TIB_PooledAttachmentHandle(this);
  return std::move(item->FdbHandle);  // handed out: freeing the item detaches nothing
}

void TIB_ClientLib::ClearConnectionPool() {
  std::unique_ptr<TIB_ConnectionPool> pool;
  {
    std::lock_guard<std::mutex> guard(FConnectionPoolGuard);
    pool.swap(FConnectionPool);
  }
  pool.reset();
}

int TIB_ClientLib::ConnectionPoolCount() const {
  std::lock_guard<std::mutex> guard(FConnectionPoolGuard);
  return FConnectionPool ? FConnectionPool->Count() : 0;
}

}  // namespace lumbro
