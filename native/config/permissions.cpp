/*
 * Decides whether a command called from the web view may run. check_command first tests where the
 * call comes from, then looks for the command among the application's own commands, and last
 * searches the manifest for a row whose key and window pattern both fit. The tables are
 * compile-time constants shared by the accessors and the check, so nothing here changes at run
 * time or needs setting up. A command absent from both tables is refused, so a new one needs an
 * entry before the page can call it.
 */
#include "config/permissions.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <string>

#include "config/identity.h"

namespace quorva::config {

namespace {

// Holds no glob characters, so as a pattern it matches the label "main" and nothing else. The text
// is written separately from kMainWindowLabel in the identity header: if the window's label
// changes there, this has to change with it, or calls from the relabelled window lose every
// manifest grant.
constexpr std::string_view kMain = "main";

// Granted, but no handler answers it: the shell's built-in image, menu, tray and resource objects,
// the web-view and window queries and the self-updater's own commands (the page uses the
// application's update commands), the file service's handles, watches and line readers, and the
// app service's listeners and remaining getters. The page calls none of them; a call passes the
// manifest and the router answers that the command is not found.
constexpr bool kNoHandler = false;

// Resolved at build time: every key with its grant. Keep as data; the check below never names
// a command.
constexpr CommandGrant kAllowed[] = {
    // app
    {"plugin:app|bundle_type", kMain, kNoHandler},
    {"plugin:app|identifier", kMain},
    {"plugin:app|name", kMain},
    {"plugin:app|register_listener", kMain, kNoHandler},
    {"plugin:app|remove_listener", kMain, kNoHandler},
    {"plugin:app|supports_multiple_windows", kMain, kNoHandler},
    {"plugin:app|version", kMain},
    {"plugin:app|shell_version", kMain, kNoHandler},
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
    {"plugin:fs|create", kMain, kNoHandler},
    {"plugin:fs|exists", kMain},
    {"plugin:fs|fstat", kMain, kNoHandler},
    {"plugin:fs|ftruncate", kMain, kNoHandler},
    {"plugin:fs|lstat", kMain},
    {"plugin:fs|mkdir", kMain},
    {"plugin:fs|open", kMain, kNoHandler},
    {"plugin:fs|read", kMain, kNoHandler},
    {"plugin:fs|read_dir", kMain},
    {"plugin:fs|read_file", kMain},
    {"plugin:fs|read_text_file", kMain},
    {"plugin:fs|read_text_file_lines", kMain, kNoHandler},
    {"plugin:fs|read_text_file_lines_next", kMain, kNoHandler},
    {"plugin:fs|remove", kMain},
    {"plugin:fs|rename", kMain},
    {"plugin:fs|seek", kMain, kNoHandler},
    {"plugin:fs|size", kMain},
    {"plugin:fs|stat", kMain},
    {"plugin:fs|truncate", kMain, kNoHandler},
    {"plugin:fs|unwatch", kMain, kNoHandler},
    {"plugin:fs|watch", kMain, kNoHandler},
    {"plugin:fs|write", kMain, kNoHandler},
    {"plugin:fs|write_file", kMain},
    {"plugin:fs|write_text_file", kMain},
    // image
    {"plugin:image|from_bytes", kMain, kNoHandler},
    {"plugin:image|from_path", kMain, kNoHandler},
    {"plugin:image|new", kMain, kNoHandler},
    {"plugin:image|rgba", kMain, kNoHandler},
    {"plugin:image|size", kMain, kNoHandler},
    // log
    {"plugin:log|log", kMain},
    // menu
    {"plugin:menu|append", kMain, kNoHandler},
    {"plugin:menu|create_default", kMain, kNoHandler},
    {"plugin:menu|get", kMain, kNoHandler},
    {"plugin:menu|insert", kMain, kNoHandler},
    {"plugin:menu|is_checked", kMain, kNoHandler},
    {"plugin:menu|is_enabled", kMain, kNoHandler},
    {"plugin:menu|items", kMain, kNoHandler},
    {"plugin:menu|new", kMain, kNoHandler},
    {"plugin:menu|popup", kMain, kNoHandler},
    {"plugin:menu|prepend", kMain, kNoHandler},
    {"plugin:menu|remove", kMain, kNoHandler},
    {"plugin:menu|remove_at", kMain, kNoHandler},
    {"plugin:menu|set_accelerator", kMain, kNoHandler},
    {"plugin:menu|set_as_app_menu", kMain, kNoHandler},
    {"plugin:menu|set_as_help_menu_for_nsapp", kMain, kNoHandler},
    {"plugin:menu|set_as_window_menu", kMain, kNoHandler},
    {"plugin:menu|set_as_windows_menu_for_nsapp", kMain, kNoHandler},
    {"plugin:menu|set_checked", kMain, kNoHandler},
    {"plugin:menu|set_enabled", kMain, kNoHandler},
    {"plugin:menu|set_icon", kMain, kNoHandler},
    {"plugin:menu|set_text", kMain, kNoHandler},
    {"plugin:menu|text", kMain, kNoHandler},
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
    {"plugin:resources|close", kMain, kNoHandler},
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
    {"plugin:tray|get_by_id", kMain, kNoHandler},
    {"plugin:tray|new", kMain, kNoHandler},
    {"plugin:tray|remove_by_id", kMain, kNoHandler},
    {"plugin:tray|set_icon", kMain, kNoHandler},
    {"plugin:tray|set_icon_as_template", kMain, kNoHandler},
    {"plugin:tray|set_icon_with_as_template", kMain, kNoHandler},
    {"plugin:tray|set_menu", kMain, kNoHandler},
    {"plugin:tray|set_show_menu_on_left_click", kMain, kNoHandler},
    {"plugin:tray|set_temp_dir_path", kMain, kNoHandler},
    {"plugin:tray|set_title", kMain, kNoHandler},
    {"plugin:tray|set_tooltip", kMain, kNoHandler},
    {"plugin:tray|set_visible", kMain, kNoHandler},
    // updater
    {"plugin:updater|check", kMain, kNoHandler},
    {"plugin:updater|download", kMain, kNoHandler},
    {"plugin:updater|download_and_install", kMain, kNoHandler},
    {"plugin:updater|install", kMain, kNoHandler},
    // webview
    {"plugin:webview|get_all_webviews", kMain, kNoHandler},
    {"plugin:webview|internal_toggle_devtools", kMain, kNoHandler},
    {"plugin:webview|webview_position", kMain, kNoHandler},
    {"plugin:webview|webview_size", kMain, kNoHandler},
    // window: queries only, maximising by double click, and holding the close for the page
    {"plugin:window|activity_name", kMain, kNoHandler},
    {"plugin:window|available_monitors", kMain, kNoHandler},
    {"plugin:window|current_monitor", kMain, kNoHandler},
    {"plugin:window|cursor_position", kMain, kNoHandler},
    {"plugin:window|get_all_windows", kMain, kNoHandler},
    {"plugin:window|inner_position", kMain, kNoHandler},
    {"plugin:window|inner_size", kMain, kNoHandler},
    {"plugin:window|internal_toggle_maximize", kMain, kNoHandler},
    {"plugin:window|is_always_on_top", kMain, kNoHandler},
    {"plugin:window|is_closable", kMain, kNoHandler},
    {"plugin:window|is_decorated", kMain, kNoHandler},
    {"plugin:window|is_enabled", kMain, kNoHandler},
    {"plugin:window|is_focused", kMain, kNoHandler},
    {"plugin:window|is_fullscreen", kMain, kNoHandler},
    {"plugin:window|is_maximizable", kMain, kNoHandler},
    {"plugin:window|is_maximized", kMain, kNoHandler},
    {"plugin:window|is_minimizable", kMain, kNoHandler},
    {"plugin:window|is_minimized", kMain, kNoHandler},
    {"plugin:window|is_resizable", kMain, kNoHandler},
    {"plugin:window|is_visible", kMain, kNoHandler},
    {"plugin:window|monitor_from_point", kMain, kNoHandler},
    {"plugin:window|outer_position", kMain, kNoHandler},
    {"plugin:window|outer_size", kMain, kNoHandler},
    {"plugin:window|primary_monitor", kMain, kNoHandler},
    {"plugin:window|scale_factor", kMain, kNoHandler},
    {"plugin:window|scene_identifier", kMain, kNoHandler},
    {"plugin:window|set_close_guard", kMain},
    {"plugin:window|theme", kMain, kNoHandler},
    {"plugin:window|title", kMain, kNoHandler},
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

// These are bare names without the "plugin:" prefix, and they carry no window pattern. An entry
// here is therefore callable from a window with any label, as long as the caller passes the origin
// test; a command that must be tied to one window belongs in the manifest instead.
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

// fnmatch needs null-terminated text, which a string_view does not promise, so both arguments are
// copied; the temporaries live until the call has returned. The pattern must come first, as
// swapping the two would treat the label as the glob. With flags 0 a "*" also matches slashes and
// a leading dot. An fnmatch error is non-zero too and so counts as no match.
bool label_matches(std::string_view pattern, std::string_view label) {
  return fnmatch(std::string(pattern).c_str(), std::string(label).c_str(), 0) == 0;
}

std::string quoted(std::string_view s) { return "`" + std::string(s) + "`"; }

}  // namespace

// The view refers to static storage, so it stays valid for the whole run and callers own nothing.
// Rows without a handler are included; a caller that wants only routed commands has to look at
// `handled` itself.
std::span<const CommandGrant> allowed_commands() { return kAllowed; }
std::span<const std::string_view> app_commands() { return kAppCommands; }
// Returns the list as stored, repeats included: 24 entries for 12 distinct patterns. A caller that
// counts or displays them has to remove the duplicates itself.
std::span<const std::string_view> fs_scope_patterns() { return kFsScope; }

// An empty result means permission and a filled one carries the refusal, so testing the optional
// as a boolean is true when the call is refused. For example, "plugin:fs|stat" from the window
// "main" with the right origin gives nothing, while the same call from a window "other" gives a
// text naming that window.
std::optional<std::string> check_command(std::string_view window_label, std::string_view origin,
                                         bool own_content, std::string_view command) {
  const std::string prefix = "command " + std::string(command) + " not allowed: ";
  // Remote pages never qualify, whatever they ask for.
  if (!own_content || origin != kAssetOrigin) {
    return prefix + "the calling page " + quoted(origin) + " is not the application's own content";
  }
  // Looked up before the manifest because these names are not listed there and would otherwise end
  // as unlisted. The match is exact and the window label plays no part.
  if (std::find(std::begin(kAppCommands), std::end(kAppCommands), command) != std::end(kAppCommands)) {
    return std::nullopt;
  }
  // Remembers whether the key occurred at all, which only serves to choose between the two refusal
  // texts at the end.
  bool listed = false;
  for (const auto& grant : kAllowed) {
    if (grant.key != command) continue;
    listed = true;
    // A label mismatch does not end the search, so a key may have several rows with different
    // patterns and any one of them is enough. `handled` is not consulted: "plugin:tray|new" from
    // "main" is permitted here although its row is marked as having no handler.
    if (label_matches(grant.window_pattern, window_label)) return std::nullopt;
  }
  // Reached only when no row granted the call. An unlisted name such as "plugin:fs|chmod" stops
  // here, whatever the window; a listed one falls through to the message about the window.
  if (!listed) return prefix + "not in the permission manifest";
  return prefix + "the window " + quoted(window_label) + " has no grant for it";
}

}  // namespace quorva::config
