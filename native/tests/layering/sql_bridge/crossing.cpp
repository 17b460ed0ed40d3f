#include "../shell/include/shell/router.h"
#include "fs_scope/fs_scope.h"
#include "services/services.h"
#include "sql_bridge/bridge.h"
