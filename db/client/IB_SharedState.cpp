// The database layer's shared locks and registries, and their start and stop.
#include "db/client/IB_SharedState.h"

#include <atomic>

#include "db/client/IB_LogFiles.h"
#include "db/client/IB_OSVersion.h"
#include "db/client/IB_Session.h"

namespace lumbro {

// The start and stop order is at the top of the header. Once a piece is
// gone its accessor gives null, and the layer's destructors skip it.

namespace {

std::atomic<bool> g_stopped{false};
std::atomic<TIB_ThreadList<TIB_ClientLib>*> g_clientLibList{nullptr};
std::atomic<TIB_CriticalSection*> g_attachCS{nullptr};
std::atomic<TIB_CriticalSection*> g_globalCS{nullptr};
std::atomic<TLogFiles*> g_myLog{nullptr};
std::atomic<TIB_ThreadList<TIB_SessionBase>*> g_sessionList{nullptr};
const TOSVersionInfo* g_osVersion = nullptr;

template <class T>
void Release(std::atomic<T*>& slot) {
  delete slot.exchange(nullptr);
}

struct TIB_Module {
  TIB_Module() {
    g_osVersion = new TOSVersionInfo(ReadOSVersionInfo());
    g_clientLibList = new TIB_ThreadList<TIB_ClientLib>();
    g_attachCS = new TIB_CriticalSection();
    g_globalCS = new TIB_CriticalSection();
    auto* log = new TLogFiles();
    log->SetItemFmt("");
    g_myLog = log;
    g_sessionList = new TIB_ThreadList<TIB_SessionBase>();
  }
  ~TIB_Module() {
    g_stopped = true;
    Release(g_sessionList);
    Release(g_myLog);
    Release(g_attachCS);
    Release(g_globalCS);
    FreeDefaultClientLib();
    Release(g_clientLibList);
    // The version record stays readable to the very end.
  }
};

TIB_Module& Module() {
  static TIB_Module module;
  return module;
}

// Start with the program, not only on first use.
[[maybe_unused]] const bool g_started = (Module(), true);

template <class T>
T* Piece(std::atomic<T*>& slot) {
  if (g_stopped) return nullptr;
  Module();
  return slot.load();
}

}  // namespace

TIB_CriticalSection* AttachCS() { return Piece(g_attachCS); }
TIB_CriticalSection* GlobalCS() { return Piece(g_globalCS); }
TIB_ThreadList<TIB_SessionBase>* Session_List() { return Piece(g_sessionList); }
TIB_ThreadList<TIB_ClientLib>* ClientLib_List() { return Piece(g_clientLibList); }
TLogFiles* MyLog() { return Piece(g_myLog); }

const TOSVersionInfo& OSVersionInfo() {
  static const TOSVersionInfo empty;
  if (!g_stopped) Module();
  return g_osVersion ? *g_osVersion : empty;
}

void NotifyClientLibClosing(TIB_ClientLib* lib) {
  TIB_ThreadList<TIB_SessionBase>* sessions = Session_List();
  if (!sessions) return;
  // By index, as a notice may change the list.
  sessions->Locked([lib](std::vector<TIB_SessionBase*>& items) {
    for (std::size_t i = items.size(); i-- > 0;) {
      if (i >= items.size()) continue;
      TIB_SessionBase* session = items[i];
      if (session->IB_ClientLib() != lib) continue;
      // Another thread's session is not run here: it takes the notice on
      // its own thread.
      if (session->MadeOnThisThread()) {
        session->DoClientLibClosing();
      } else {
        session->DoClientLibClosedElsewhere();
      }
    }
  });
}

}  // namespace lumbro
