#include "core/app_commands.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

#include "shell/services/fs_scope.h"
#include "shell/services/services.h"
#include "shell/services/spawn.h"
#include "shell/services/url.h"
#include "updater/updater.h"

namespace quorva::core {

namespace {

using shell::CommandError;
using shell::Json;

Json open_external_url(const shell::Host& host, const std::string& text) {
  shell::Url url;
  try {
    url = shell::parse_url(text);
  } catch (const shell::UrlError& e) {
    throw CommandError(std::string("invalid url: ") + e.what());
  }
  if (url.scheme != "http" && url.scheme != "https") {
    throw CommandError("scheme `" + url.scheme + "` is not allowed");
  }
  shell::spawn_xdg_open(url.href, !host.headless);
  return nullptr;
}

// Limits of open_path: the file-access scope, and never a file the desktop would run.
constexpr std::string_view kRefusedExtensions[] = {".desktop", ".sh", ".jar", ".exe", ".appimage"};
constexpr std::string_view kWebPageExtensions[] = {".html", ".htm", ".svg"};

Json open_path(shell::Host& host, const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) throw CommandError("path does not exist: " + path);
  const shell::FsScope& scope = shell::fs_scope(host);
  const std::filesystem::path real = scope.check(path, shell::Access::Read);
  shell::Fd fd = scope.open(real, O_RDONLY | O_NONBLOCK, "open");
  if (::fstat(fd.get(), &st) != 0) throw CommandError("path does not exist: " + path);
  const std::string refused = "open refused: " + path;
  if (!S_ISDIR(st.st_mode)) {
    if (!S_ISREG(st.st_mode)) throw CommandError(refused + " is not a file or a folder");
    const std::filesystem::path preview = shell::preview_folder(host.paths.local_data);
    const auto [m, rest] = std::mismatch(preview.begin(), preview.end(), real.begin(), real.end());
    if (m == preview.end() && rest != real.end()) {
      // The attachment store's preview copies: only the types it names.
      if (auto refusal = shell::preview_refusal(real, fd.get()))
        throw CommandError("open refused: " + *refusal);
    } else {
      if (st.st_mode & 0111) throw CommandError(refused + " is executable");
      std::string ext = real.extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
      for (auto list : {std::span<const std::string_view>(kRefusedExtensions),
                        std::span<const std::string_view>(kWebPageExtensions)}) {
        if (std::find(list.begin(), list.end(), ext) != list.end())
          throw CommandError(refused + " is a " + ext + " file");
      }
    }
  }
  shell::spawn_xdg_open(real.string(), !host.headless);
  return nullptr;
}

Json open_logs_folder(const shell::Host& host) {
  const std::filesystem::path& dir = host.paths.log;
  if (dir.empty() || !dir.is_absolute()) {
    throw CommandError("failed to resolve log dir: no home folder to put the local data folder in");
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw CommandError("failed to create log dir: " + ec.message());
  shell::spawn_xdg_open(dir.string(), !host.headless);
  return nullptr;
}

}  // namespace

void register_app_commands(shell::Host& host) {
  using shell::Args;
  using shell::Caller;
  using shell::RunOn;
  host.router.add("open_external_url", RunOn::Inline, [&host](const Caller&, const Args& args) {
    return open_external_url(host, args.str("url"));
  });
  host.router.add("open_path", RunOn::Inline,
                  [&host](const Caller&, const Args& args) { return open_path(host, args.str("path")); });
  host.router.add("open_logs_folder", RunOn::Inline,
                  [&host](const Caller&, const Args&) { return open_logs_folder(host); });
  host.router.add("check_update_for_channel", RunOn::Pool, [&host](const Caller&, const Args& args) {
    return updater::check_update_for_channel(host, args.object("options"));
  });
  host.router.add("install_update_for_channel", RunOn::Pool, [&host](const Caller&, const Args& args) {
    return updater::install_update_for_channel(host, args.str("channel"));
  });
}

}  // namespace quorva::core
