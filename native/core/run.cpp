#include "core/run.h"

#include <cstdio>

namespace quorva::core {

void run() { std::fprintf(stderr, "the windowed host is not built yet\n"); }

}  // namespace quorva::core
