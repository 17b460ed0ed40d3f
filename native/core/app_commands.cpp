#include "core/app_commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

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

Json open_path(const shell::Host& host, const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) throw CommandError("path does not exist: " + path);
  shell::spawn_xdg_open(path, !host.headless);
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
