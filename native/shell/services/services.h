// The shell's own services, each registered on the router by its function.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/host.h"

namespace quorva::shell {

void register_log_service(Host& host);         // plugin:log|*
void register_deep_link_service(Host& host);   // plugin:deep-link|*
void register_shell_open_service(Host& host);  // plugin:shell|open
void register_dialog_service(Host& host);      // plugin:dialog|*
void register_fs_service(Host& host);          // plugin:fs|*
// The largest file plugin:fs|read_file and read_text_file read (attachments, import files).
inline constexpr size_t kMaxReadBytes = size_t{256} << 20;
void register_process_service(Host& host);  // plugin:process|*
void register_secret_service(Host& host);   // plugin:secret|*
// Built into the shell: app information, paths, events.
void register_builtin_services(Host& host);

// The text the opener hands to the desktop for this target, or nothing when the open pattern
// refuses it. A local target must lead, canonically, into attachments/__preview__ under
// `local_data`.
std::optional<std::string> shell_open_target(const std::string& target,
                                             const std::filesystem::path& local_data);

}  // namespace quorva::shell
