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
// Limits of plugin:fs|*. The largest file the page reads whole (through read_file_chunk:
// attachments, import files, backups).
inline constexpr size_t kMaxReadBytes = size_t{256} << 20;
// The most bytes one request or answer carries: read_file, read_text_file, write_file,
// write_text_file and each chunk of read_file_chunk and write_file_chunk.
inline constexpr size_t kMaxChunkBytes = size_t{8} << 20;
// Chunked writes open at once (each holds a temporary file and a descriptor).
inline constexpr size_t kMaxChunkedWrites = 16;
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
