#include "core/desktop_entry.h"

namespace quorva::core {

void app_setup(shell::Host&) {}

}  // namespace quorva::core
