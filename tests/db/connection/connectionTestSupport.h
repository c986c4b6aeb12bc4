// Fixtures of the db/connection tests: a connection that can pretend to be
// attached, child processes for tests that need a fresh process, and the
// registry stores in a temporary folder.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "db/connection/IB_Connection.h"
#include "platform/plRegistry.h"
#include "rtl/rtlComponent.h"
#include "tests/support/testServices.h"

namespace lumbro::test {

template <class T>
using Owned = std::unique_ptr<T, TComponentDeleter>;

template <class T, class... A>
Owned<T> Make(A&&... args) {
  return Owned<T>(new T(std::forward<A>(args)...));
}

// A connection whose attach only sets a handle (no server): enough for the
// steps that only ask whether it is connected.
class FakeAttachConnection : public TIB_Connection {
 public:
  using TIB_Connection::TIB_Connection;
  bool SysConnect(bool) override {
    ++connects;
    SetHandle(1);
    return true;
  }
  void API_Connect() override { SysConnect(false); }
  // No server to ask: the characteristics stay cleared.
  void SysUpdateCharacteristics() override {}
  void SysDisconnect() override {
    ++disconnects;
    if (failDisconnect) throw std::runtime_error("detach failed");
    TIB_Connection::SysDisconnect();
  }
  int connects = 0;
  int disconnects = 0;
  bool failDisconnect = false;
};

// Runs f in a child process and returns its exit code (f's result), or
// -1 when the child did not end normally.
inline int RunInChild(const std::function<int()>& f) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 1;
    try {
      code = f();
    } catch (...) {
      code = 99;
    }
    ::_exit(code);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Both registry roots in folders of their own under a temporary folder.
class RegistryFolders {
 public:
  RegistryFolders() {
    SetRegistryFolder(TRegRootKey::rkCurrentUser, (dir.path() / "user").string());
    SetRegistryFolder(TRegRootKey::rkLocalMachine, (dir.path() / "machine").string());
  }
  ~RegistryFolders() {
    SetRegistryFolder(TRegRootKey::rkCurrentUser, "");
    SetRegistryFolder(TRegRootKey::rkLocalMachine, "");
  }
  RegistryFolders(const RegistryFolders&) = delete;
  RegistryFolders& operator=(const RegistryFolders&) = delete;
  std::filesystem::path User() const { return dir.path() / "user"; }
  TempDir dir;
};

}  // namespace lumbro::test
