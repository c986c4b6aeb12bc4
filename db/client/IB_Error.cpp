#include "db/client/IB_Error.h"
