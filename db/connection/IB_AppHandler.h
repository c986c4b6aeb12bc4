// The application handler: what the database layer asks of a GUI program
// (a timer, the screen cursor, state colours, a callback during long
// operations, internal exceptions, a wake-up, the login form,
// confirmations and the program's name). The layer links no GUI library;
// a program may install one handler for the whole process with
// SetIB_AppHandler. Nothing in Lumbro installs one, so every step that
// needs it does nothing. The handler must outlive every session that uses
// it.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "db/client/IB_Constants.h"
#include "rtl/rtlObject.h"

namespace lumbro {

class TIB_Connection;

// The state colours of a session, in the order of its colour properties.
enum TIB_ColorState {
  clsEditing,
  clsInserting,
  clsDeleting,
  clsSearching,
  clsReadOnly,
  clsSelected,
  clsInvalid,
  clsPrepared,
  clsBrowsing
};
inline constexpr int TIB_ColorStateCount = 9;

// A timer made by the handler: it calls OnTimer every Interval ms while
// enabled, on the thread that runs the program's event loop.
class TIB_Timer {
 public:
  virtual ~TIB_Timer() = default;
  virtual void SetInterval(uint32_t ms) = 0;
  virtual void SetEnabled(bool enabled) = 0;
  std::function<void()> OnTimer;
};

class TIB_AppHandler {
 public:
  virtual ~TIB_AppHandler() = default;
  // The colour of a state; def is the layer's default.
  virtual TColor StateColor(TIB_ColorState, TColor def) { return def; }
  virtual std::unique_ptr<TIB_Timer> CreateTimer() { return nullptr; }
  virtual int ScreenCursor() { return 0; }
  virtual void SetScreenCursor(int) {}
  // Runs pending window messages during a long operation.
  virtual void AppCallback() {}
  virtual void HandleInternalException(TObject*, const std::exception&) {}
  // Wakes the thread that runs the event loop.
  virtual void WakeUp() {}
  // Shows the login form; false when the user aborted.
  virtual bool ShowLoginForm(TIB_Connection&) { return false; }
  // The program's file name (path and extension allowed); the running
  // executable's by default. The remembered login keys its values by it.
  virtual std::string ApplicationFileName();
  // A dialog result (1 OK, 2 cancel, 6 yes, 7 no); 0 when not asked.
  virtual int Confirm(const std::string&, bool) { return 0; }
};

// The installed handler, or null.
TIB_AppHandler* IB_AppHandler();
void SetIB_AppHandler(TIB_AppHandler* handler);

}  // namespace lumbro
