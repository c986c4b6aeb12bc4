// The exceptions of the database layer.
#include "db/client/IB_Error.h"
