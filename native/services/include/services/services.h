// The shell's own services, each registered on the router by its function.
#pragma once

#include <chrono>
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
// A chunked write left without a command this long ends (the SQL batches' idle time).
inline constexpr std::chrono::milliseconds kChunkedWriteIdleTimeout{30'000};
// Tests shorten it; after register_fs_service.
void set_chunked_write_idle_timeout(Host& host, std::chrono::milliseconds idle);
void register_process_service(Host& host);  // plugin:process|*, plugin:window|set_close_guard
void register_secret_service(Host& host);   // plugin:secret|*
// Built into the shell: app information, paths, events.
void register_builtin_services(Host& host);

// The text the opener hands to the desktop for this target, or nothing when the open scope
// refuses it (with the reason in `why`). A link must parse as http or https with a host and is
// answered in its standard serialisation; a local target must lead, canonically, into
// attachments/__preview__ under `local_data` and pass preview_refusal.
// The longest target the opener takes (a link, a path), refused before it is parsed.
inline constexpr size_t kMaxOpenTargetBytes = 8192;
// Whether a text matches the configuration's open pattern as a whole.
bool matches_open_pattern(std::string_view text);
std::optional<std::string> shell_open_target(const std::string& target,
                                             const std::filesystem::path& local_data,
                                             std::string* why = nullptr);

// How much of a file's start the type checks read.
inline constexpr size_t kOpenHeadBytes = 64 << 10;
// Why the file `file`, open as `fd`, may not be handed to the desktop by open_path, or nothing:
// a regular, not executable file, named and made as one of the types the application writes or
// keeps (CSV, XLSX, JSON exports and reports; the attachment store's PDF, JPEG, PNG, WebP, HEIC,
// GIF).
std::optional<std::string> open_path_refusal(const std::filesystem::path& file, int fd);

// The preview folder of the attachment store, canonical.
std::filesystem::path preview_folder(const std::filesystem::path& local_data);
// Why the preview copy `file`, open as `fd`, may not be handed to the desktop, or nothing: a
// regular file, not executable, named and made as one of the attachment store's types (PDF,
// JPEG, PNG, WebP, HEIC, GIF).
std::optional<std::string> preview_refusal(const std::filesystem::path& file, int fd);

}  // namespace quorva::shell
