// The application's own commands: open_path, open_external_url, open_logs_folder and the two
// update commands.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "shell/host.h"

namespace quorva::core {

// The private copies open_path hands the desktop: one per file (its identity), at most this many
// and bytes of them (the oldest go first; one larger file alone), each removed once it is older
// than kOpenedCopyLifetime (a viewer that opened it keeps reading it).
inline constexpr size_t kMaxOpenedCopies = 16;
inline constexpr uint64_t kMaxOpenedCopyBytes = uint64_t{256} << 20;
inline constexpr std::chrono::seconds kOpenedCopyLifetime{300};

void register_app_commands(shell::Host& host);

}  // namespace quorva::core
