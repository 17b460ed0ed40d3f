// Compiled against the SQL bridge alone: the services above it are out of its reach.
#include "services/services.h"
