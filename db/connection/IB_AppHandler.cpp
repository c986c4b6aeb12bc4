// The application handler slot and its do-nothing defaults.
#include "db/connection/IB_AppHandler.h"

#include <atomic>

#include "platform/plPaths.h"

namespace lumbro {

namespace {
std::atomic<TIB_AppHandler*> g_handler{nullptr};
}

TIB_AppHandler* IB_AppHandler() { return g_handler.load(); }
void SetIB_AppHandler(TIB_AppHandler* handler) { g_handler = handler; }

std::string TIB_AppHandler::ApplicationFileName() { return ExecutablePath(); }

}  // namespace lumbro
