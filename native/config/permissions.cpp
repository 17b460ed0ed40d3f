#include "config/permissions.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <string>

#include "config/identity.h"

namespace quorva::config {

namespace {

constexpr std::string_view kMain = "main";

// Resolved at build time: every key with its grant. Keep as data; the check below never names
// a command.
constexpr CommandGrant kAllowed[] = {
    // app
    {"plugin:app|bundle_type", kMain},
    {"plugin:app|identifier", kMain},
    {"plugin:app|name", kMain},
    {"plugin:app|register_listener", kMain},
    {"plugin:app|remove_listener", kMain},
    {"plugin:app|supports_multiple_windows", kMain},
    {"plugin:app|version", kMain},
    {"plugin:app|shell_version", kMain},
    // deep-link
    {"plugin:deep-link|get_current", kMain},
    {"plugin:deep-link|is_registered", kMain},
    {"plugin:deep-link|register", kMain},
    // dialog
    {"plugin:dialog|message", kMain},
    {"plugin:dialog|open", kMain},
    {"plugin:dialog|save", kMain},
    // event
    {"plugin:event|emit", kMain},
    {"plugin:event|emit_to", kMain},
    {"plugin:event|listen", kMain},
    {"plugin:event|unlisten", kMain},
    // fs
    {"plugin:fs|copy_file", kMain},
    {"plugin:fs|create", kMain},
    {"plugin:fs|exists", kMain},
    {"plugin:fs|fstat", kMain},
    {"plugin:fs|ftruncate", kMain},
    {"plugin:fs|lstat", kMain},
    {"plugin:fs|mkdir", kMain},
    {"plugin:fs|open", kMain},
    {"plugin:fs|read", kMain},
    {"plugin:fs|read_dir", kMain},
    {"plugin:fs|read_file", kMain},
    {"plugin:fs|read_text_file", kMain},
    {"plugin:fs|read_text_file_lines", kMain},
    {"plugin:fs|read_text_file_lines_next", kMain},
    {"plugin:fs|remove", kMain},
    {"plugin:fs|rename", kMain},
    {"plugin:fs|seek", kMain},
    {"plugin:fs|size", kMain},
    {"plugin:fs|stat", kMain},
    {"plugin:fs|truncate", kMain},
    {"plugin:fs|unwatch", kMain},
    {"plugin:fs|watch", kMain},
    {"plugin:fs|write", kMain},
    {"plugin:fs|write_file", kMain},
    {"plugin:fs|write_text_file", kMain},
    // image
    {"plugin:image|from_bytes", kMain},
    {"plugin:image|from_path", kMain},
    {"plugin:image|new", kMain},
    {"plugin:image|rgba", kMain},
    {"plugin:image|size", kMain},
    // log
    {"plugin:log|log", kMain},
    // menu
    {"plugin:menu|append", kMain},
    {"plugin:menu|create_default", kMain},
    {"plugin:menu|get", kMain},
    {"plugin:menu|insert", kMain},
    {"plugin:menu|is_checked", kMain},
    {"plugin:menu|is_enabled", kMain},
    {"plugin:menu|items", kMain},
    {"plugin:menu|new", kMain},
    {"plugin:menu|popup", kMain},
    {"plugin:menu|prepend", kMain},
    {"plugin:menu|remove", kMain},
    {"plugin:menu|remove_at", kMain},
    {"plugin:menu|set_accelerator", kMain},
    {"plugin:menu|set_as_app_menu", kMain},
    {"plugin:menu|set_as_help_menu_for_nsapp", kMain},
    {"plugin:menu|set_as_window_menu", kMain},
    {"plugin:menu|set_as_windows_menu_for_nsapp", kMain},
    {"plugin:menu|set_checked", kMain},
    {"plugin:menu|set_enabled", kMain},
    {"plugin:menu|set_icon", kMain},
    {"plugin:menu|set_text", kMain},
    {"plugin:menu|text", kMain},
    // path
    {"plugin:path|basename", kMain},
    {"plugin:path|dirname", kMain},
    {"plugin:path|extname", kMain},
    {"plugin:path|is_absolute", kMain},
    {"plugin:path|join", kMain},
    {"plugin:path|normalize", kMain},
    {"plugin:path|resolve", kMain},
    {"plugin:path|resolve_directory", kMain},
    // process
    {"plugin:process|exit", kMain},
    {"plugin:process|restart", kMain},
    // resources
    {"plugin:resources|close", kMain},
    // shell
    {"plugin:shell|open", kMain},
    // sql
    {"plugin:sql|batch_abort", kMain},
    {"plugin:sql|batch_begin", kMain},
    {"plugin:sql|batch_commit", kMain},
    {"plugin:sql|batch_run", kMain},
    {"plugin:sql|close", kMain},
    {"plugin:sql|execute", kMain},
    {"plugin:sql|execute_batch", kMain},
    {"plugin:sql|gzip_abort", kMain},
    {"plugin:sql|gzip_begin", kMain},
    {"plugin:sql|gzip_finish", kMain},
    {"plugin:sql|gzip_finish_backup", kMain},
    {"plugin:sql|gzip_select", kMain},
    {"plugin:sql|gzip_write", kMain},
    {"plugin:sql|load", kMain},
    {"plugin:sql|load_and_select", kMain},
    {"plugin:sql|restore_backup", kMain},
    {"plugin:sql|restore_begin", kMain},
    {"plugin:sql|restore_sync_snapshot", kMain},
    {"plugin:sql|select", kMain},
    // tray
    {"plugin:tray|get_by_id", kMain},
    {"plugin:tray|new", kMain},
    {"plugin:tray|remove_by_id", kMain},
    {"plugin:tray|set_icon", kMain},
    {"plugin:tray|set_icon_as_template", kMain},
    {"plugin:tray|set_icon_with_as_template", kMain},
    {"plugin:tray|set_menu", kMain},
    {"plugin:tray|set_show_menu_on_left_click", kMain},
    {"plugin:tray|set_temp_dir_path", kMain},
    {"plugin:tray|set_title", kMain},
    {"plugin:tray|set_tooltip", kMain},
    {"plugin:tray|set_visible", kMain},
    // updater
    {"plugin:updater|check", kMain},
    {"plugin:updater|download", kMain},
    {"plugin:updater|download_and_install", kMain},
    {"plugin:updater|install", kMain},
    // webview
    {"plugin:webview|get_all_webviews", kMain},
    {"plugin:webview|internal_toggle_devtools", kMain},
    {"plugin:webview|webview_position", kMain},
    {"plugin:webview|webview_size", kMain},
    // window: queries only, maximising by double click, and holding the close for the page
    {"plugin:window|activity_name", kMain},
    {"plugin:window|available_monitors", kMain},
    {"plugin:window|current_monitor", kMain},
    {"plugin:window|cursor_position", kMain},
    {"plugin:window|get_all_windows", kMain},
    {"plugin:window|inner_position", kMain},
    {"plugin:window|inner_size", kMain},
    {"plugin:window|internal_toggle_maximize", kMain},
    {"plugin:window|is_always_on_top", kMain},
    {"plugin:window|is_closable", kMain},
    {"plugin:window|is_decorated", kMain},
    {"plugin:window|is_enabled", kMain},
    {"plugin:window|is_focused", kMain},
    {"plugin:window|is_fullscreen", kMain},
    {"plugin:window|is_maximizable", kMain},
    {"plugin:window|is_maximized", kMain},
    {"plugin:window|is_minimizable", kMain},
    {"plugin:window|is_minimized", kMain},
    {"plugin:window|is_resizable", kMain},
    {"plugin:window|is_visible", kMain},
    {"plugin:window|monitor_from_point", kMain},
    {"plugin:window|outer_position", kMain},
    {"plugin:window|outer_size", kMain},
    {"plugin:window|primary_monitor", kMain},
    {"plugin:window|scale_factor", kMain},
    {"plugin:window|scene_identifier", kMain},
    {"plugin:window|set_close_guard", kMain},
    {"plugin:window|theme", kMain},
    {"plugin:window|title", kMain},
    // the desktop's secret store (the cloud tokens)
    {"plugin:secret|get", kMain},
    {"plugin:secret|set", kMain},
    {"plugin:secret|delete", kMain},
    // files larger than one request may carry, in chunks
    {"plugin:fs|read_file_chunk", kMain},
    {"plugin:fs|write_file_begin", kMain},
    {"plugin:fs|write_file_chunk", kMain},
    {"plugin:fs|write_file_commit", kMain},
    {"plugin:fs|write_file_abort", kMain},
};

constexpr std::string_view kAppCommands[] = {
    "open_path",
    "open_external_url",
    "open_logs_folder",
    "check_update_for_channel",
    "install_update_for_channel",
};

// Two permission sets grant the same six folders; the duplicates change nothing.
constexpr std::string_view kFsScope[] = {
    "$APPCONFIG", "$APPCONFIG/**", "$APPDATA", "$APPDATA/**", "$APPLOCALDATA", "$APPLOCALDATA/**",
    "$APPCACHE",  "$APPCACHE/**",  "$APPLOG",  "$APPLOG/**",  "$DOWNLOAD",     "$DOWNLOAD/**",
    "$APPCONFIG", "$APPCONFIG/**", "$APPDATA", "$APPDATA/**", "$APPLOCALDATA", "$APPLOCALDATA/**",
    "$APPCACHE",  "$APPCACHE/**",  "$APPLOG",  "$APPLOG/**",  "$DOWNLOAD",     "$DOWNLOAD/**",
};

bool label_matches(std::string_view pattern, std::string_view label) {
  return fnmatch(std::string(pattern).c_str(), std::string(label).c_str(), 0) == 0;
}

std::string quoted(std::string_view s) { return "`" + std::string(s) + "`"; }

}  // namespace

std::span<const CommandGrant> allowed_commands() { return kAllowed; }
std::span<const std::string_view> app_commands() { return kAppCommands; }
std::span<const std::string_view> fs_scope_patterns() { return kFsScope; }

std::optional<std::string> check_command(std::string_view window_label, std::string_view origin,
                                         bool own_content, std::string_view command) {
  const std::string prefix = "command " + std::string(command) + " not allowed: ";
  // Remote pages never qualify, whatever they ask for.
  if (!own_content || origin != kAssetOrigin) {
    return prefix + "the calling page " + quoted(origin) + " is not the application's own content";
  }
  if (std::find(std::begin(kAppCommands), std::end(kAppCommands), command) != std::end(kAppCommands)) {
    return std::nullopt;
  }
  bool listed = false;
  for (const auto& grant : kAllowed) {
    if (grant.key != command) continue;
    listed = true;
    if (label_matches(grant.window_pattern, window_label)) return std::nullopt;
  }
  if (!listed) return prefix + "not in the permission manifest";
  return prefix + "the window " + quoted(window_label) + " has no grant for it";
}

}  // namespace quorva::config
