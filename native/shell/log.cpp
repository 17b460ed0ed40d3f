#include "shell/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace quorva::log {

namespace {
std::mutex g_mutex;
Sink g_sink;
}  // namespace

void set_sink(Sink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

const char* level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "INFO";
}

std::string format_line(long long unix_seconds, Level level, std::string_view target,
                        std::string_view message) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line(stamp);
  line += '[';
  line += target;
  line += "][";
  line += level_name(level);
  line += "] ";
  line += message;
  return line;
}

void write(Level level, std::string_view target, std::string_view message) {
  if (level > Level::Info) return;
  Sink sink;
  {
    std::lock_guard lock(g_mutex);
    sink = g_sink;
  }
  if (sink) {
    sink(level, target, message);
    return;
  }
  std::string line = format_line(std::time(nullptr), level, target, message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void app(Level level, std::string_view message) {
  std::string text = "[quorva] ";
  text += message;
  write(level, kAppTarget, text);
}

}  // namespace quorva::log
