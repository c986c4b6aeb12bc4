#include "IB_Error.h"
