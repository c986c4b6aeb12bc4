// The layer's shared registry object.
#pragma once

#include "platform/plRegistry.h"

namespace lumbro {

// The layer's shared registry object (current-user root), made on first
// request and freed when the layer stops.
TRegistry* GetGlobalRegistry();

}  // namespace lumbro
