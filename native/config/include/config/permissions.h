// The built-in permission manifest: which commands the web content may call, from which
// window, and which folders the file-access service may reach.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorva::config {

// One grant of a command: the window label pattern (glob) whose own content may call it.
struct CommandGrant {
  std::string_view key;             // "plugin:" + service + "|" + command
  std::string_view window_pattern;  // matched against the calling window's label
  bool handled = true;              // false: granted, but the host routes no such command
};

// The resolved allowed commands of the application's window.
std::span<const CommandGrant> allowed_commands();

// The application's own commands: not in the manifest, callable by the application's own content.
std::span<const std::string_view> app_commands();

// The file-access scope: "$PLACEHOLDER" (the folder itself) or "$PLACEHOLDER/**" (anything below).
std::span<const std::string_view> fs_scope_patterns();

// Targets the shell-open service may hand to the desktop (matched against the whole target).
inline constexpr std::string_view kShellOpenPattern =
    R"((https?://.+|.+[/\\]attachments[/\\]__preview__[/\\].+))";

// Returns the refusal text, or nothing when the caller may run the command.
std::optional<std::string> check_command(std::string_view window_label, std::string_view origin,
                                         bool own_content, std::string_view command);

}  // namespace quorva::config
