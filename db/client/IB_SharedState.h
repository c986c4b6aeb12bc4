// The database layer's shared state: its locks (AttachCS, GlobalCS), the
// holder of log-file settings (MyLog, IB_LogFiles.h) and the process-wide
// registries of sessions and client libraries. It starts with the program
// (or on first use, whichever comes first) in the order: the
// operating-system version record, ClientLib_List, AttachCS, GlobalCS,
// MyLog, Session_List; it stops in the order Session_List, MyLog,
// AttachCS, GlobalCS, then the default client library (when the layer
// made it) and ClientLib_List.
//
// The session base and the client library both use it; it needs neither
// header, so they do not include each other.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace lumbro {

class TIB_ClientLib;
class TIB_SessionBase;

// A recursive lock. Acquire/Release may be overridden; Enter/Leave and
// lock/unlock call them.
class TIB_CriticalSection {
 public:
  TIB_CriticalSection() = default;
  virtual ~TIB_CriticalSection() = default;
  TIB_CriticalSection(const TIB_CriticalSection&) = delete;
  TIB_CriticalSection& operator=(const TIB_CriticalSection&) = delete;

  virtual void Acquire() { FSection.lock(); }
  virtual void Release() { FSection.unlock(); }
  void Enter() { Acquire(); }
  void Leave() { Release(); }
  void lock() { Acquire(); }
  void unlock() { Release(); }

 private:
  std::recursive_mutex FSection;
};

// A lock-protected list of pointers.
template <class T>
class TIB_ThreadList {
 public:
  void Add(T* item) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    FList.push_back(item);
  }
  void Remove(T* item) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    for (auto it = FList.begin(); it != FList.end(); ++it) {
      if (*it == item) {
        FList.erase(it);
        return;
      }
    }
  }
  bool Contains(const T* item) const {
    std::lock_guard<std::recursive_mutex> g(FLock);
    for (T* p : FList) {
      if (p == item) return true;
    }
    return false;
  }
  int Count() const {
    std::lock_guard<std::recursive_mutex> g(FLock);
    return static_cast<int>(FList.size());
  }
  // A copy of the entries, first to last.
  std::vector<T*> Snapshot() const {
    std::lock_guard<std::recursive_mutex> g(FLock);
    return FList;
  }
  // Runs f with the list locked.
  template <class F>
  auto Locked(F&& f) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    return f(FList);
  }

 private:
  mutable std::recursive_mutex FLock;
  std::vector<T*> FList;
};

// Each accessor gives null after the layer has stopped; users skip what is
// gone.
TIB_CriticalSection* AttachCS();
TIB_CriticalSection* GlobalCS();
TIB_ThreadList<TIB_SessionBase>* Session_List();
TIB_ThreadList<TIB_ClientLib>* ClientLib_List();

// Runs f with Session_List locked (unlocked once the layer has stopped). A
// session's link to its client library changes under this lock, and other
// threads read that link only under it.
template <class F>
void WithSessionListLocked(F&& f) {
  if (TIB_ThreadList<TIB_SessionBase>* sessions = Session_List()) {
    sessions->Locked([&f](std::vector<TIB_SessionBase*>&) { f(); });
  } else {
    f();
  }
}

// Line trace of the client monitor (never set here).
inline void (*monitor_ClientTrace)(const std::string& line) = nullptr;

// Tells every registered session that uses lib that it is closing, last
// registered first, under the registry's lock so that no session of another
// thread is destroyed while it is told: a session made on the calling
// thread closes its connections at once (DoClientLibClosing); another
// thread's session only takes a notice (DoClientLibClosedElsewhere).
void NotifyClientLibClosing(TIB_ClientLib* lib);

// Frees the default client library when the layer made it (IB_ClientLib.cpp);
// the module calls it when it stops.
void FreeDefaultClientLib();

}  // namespace lumbro
