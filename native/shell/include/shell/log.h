// One host log. The sink (file and standard output in the application, standard error in the
// headless host) is installed once at start; any thread may write.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quorva::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Target of the application's own lines.
inline constexpr std::string_view kAppTarget = "quorva_desktop_lib";

using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

void set_sink(Sink sink);
const char* level_name(Level level);
// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" in UTC, without the line end.
std::string format_line(long long unix_seconds, Level level, std::string_view target,
                        std::string_view message);

// The message as it may be kept: the query and fragment of quorva:// links, the user
// information of any URL and bearer tokens become "…". Every line passes here before a sink.
std::string redact(std::string_view message);

// The text with CR, LF, tab and every other control character (C0, DEL, C1) written as an escape
// (`\n`, `\x1b`, `\u009b`), and bytes that are not UTF-8 as `\xNN`: no logged text makes a line
// of its own or reaches a terminal raw. Every line and target passes here before a sink.
std::string escape_controls(std::string_view text);

// The most bytes of one argument (of a second start) the log keeps.
inline constexpr size_t kMaxLoggedArgumentBytes = 2048;
// One argument as it may be logged: one of our own scheme, in any spelling (letter case, any
// slashes, white space before it), keeps its scheme, host and path, the rest (query,
// fragment, user information, anything after white space) becomes "…"; any argument is cut
// to kMaxLoggedArgumentBytes with its full size noted.
std::string argument(std::string_view arg);

// The most bytes of one message and of one target a line keeps (before its escapes); the rest
// becomes "… ({n} bytes)", the full size.
inline constexpr size_t kMaxLogMessageBytes = 16384;
inline constexpr size_t kMaxLogTargetBytes = 256;

// Lines below Info are dropped here, before any sink.
void write(Level level, std::string_view target, std::string_view message);

// The application's own lines: target quorva_desktop_lib, message "[quorva] ..." .
void app(Level level, std::string_view message);
inline void info(std::string_view message) { app(Level::Info, message); }
inline void warn(std::string_view message) { app(Level::Warn, message); }
inline void error(std::string_view message) { app(Level::Error, message); }

}  // namespace quorva::log
