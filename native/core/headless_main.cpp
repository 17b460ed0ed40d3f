// quorva-headless: the host without a window. One JSON request a line on standard input, one
// JSON answer a line on standard output, events as {"event", "payload"} lines.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/identity.h"
#include "config/permissions.h"
#include "core/services.h"
#include "shell/host.h"
#include "shell/log.h"
#include "shell/paths.h"
#include "shell/router.h"
#include "sql_bridge/bridge.h"

using quorva::shell::Json;

namespace {

std::mutex g_out;

void write_text(std::string text) {
  text += '\n';
  std::lock_guard lock(g_out);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void write_line(const Json& value) { write_text(value.dump(-1, ' ', false, Json::error_handler_t::replace)); }

// Lines of standard input, each at most kMaxRequestBytes. A longer one is reported as soon as
// it crosses the cap, with its first bytes (for its id), and the rest is skipped unread.
class LineReader {
 public:
  enum class Result { Line, TooLong, End };
  static constexpr size_t kPrefixBytes = 4096;

  Result next(std::string& line) {
    line.clear();
    for (;;) {
      if (at_ == end_ && !fill()) return line.empty() || skipping_ ? Result::End : Result::Line;
      const char* start = buffer_.data() + at_;
      const char* stop = static_cast<const char*>(std::memchr(start, '\n', end_ - at_));
      size_t n = stop ? static_cast<size_t>(stop - start) : end_ - at_;
      at_ += n + (stop ? 1 : 0);
      if (skipping_) {
        if (stop) skipping_ = false;
        continue;
      }
      if (line.size() + n > quorva::shell::kMaxRequestBytes) {
        std::string prefix = line.substr(0, kPrefixBytes);
        if (prefix.size() < kPrefixBytes) prefix.append(start, std::min(n, kPrefixBytes - prefix.size()));
        std::string().swap(line);
        line = std::move(prefix);
        skipping_ = !stop;
        return Result::TooLong;
      }
      line.append(start, n);
      if (stop) return Result::Line;
    }
  }

 private:
  bool fill() {
    for (;;) {
      ssize_t n = ::read(STDIN_FILENO, buffer_.data(), buffer_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      at_ = 0;
      end_ = static_cast<size_t>(n);
      return true;
    }
  }
  std::vector<char> buffer_ = std::vector<char>(size_t{1} << 20);
  size_t at_ = 0, end_ = 0;
  bool skipping_ = false;  // inside a line that was refused
};

void answer(const Json& id, bool ok, Json value) {
  try {
    std::string head = "{\"id\":" + id.dump(-1, ' ', false, Json::error_handler_t::replace) + ",";
    quorva::shell::Envelope line(ok ? "ok" : "error", std::move(value), head, "\n");
    {
      std::lock_guard lock(g_out);
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    }
    quorva::shell::release_memory_after(line.size());
  } catch (const std::bad_alloc&) {
    write_line(Json{{"id", id}, {"error", "answering the request: not enough memory"}});
  }
}

void serve(quorva::shell::CommandRouter& router, const quorva::shell::Caller& caller, std::string& line) {
  quorva::shell::Request request;
  std::string refusal;
  const bool readable = quorva::shell::read_request(line, request, refusal);
  std::string().swap(line);
  if (!readable) {
    // Answered under the request's id when it shows one, so its caller is not left waiting.
    write_line(Json{{"id", request.id}, {"error", refusal}});
    return;
  }
  router.invoke(caller, request.cmd, std::move(request.args),
                [id = std::move(request.id)](bool ok, Json value) { answer(id, ok, std::move(value)); });
}

}  // namespace

int main() {
  // Standard output carries the protocol: the log goes to standard error.
  quorva::log::set_sink([](quorva::log::Level level, std::string_view target, std::string_view message) {
    std::string line = quorva::log::format_line(std::time(nullptr), level, target, message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
  });

  auto pool = std::make_shared<quorva::shell::TaskPool>(std::max(16u, std::thread::hardware_concurrency()));
  quorva::shell::CommandRouter router(pool);
  quorva::shell::Host host(router, quorva::shell::AppPaths::from_environment(), /*headless=*/true);
  host.request_exit = [](int code) {
    std::fflush(stdout);
    std::_Exit(code);
  };
  router.set_event_sink([](const std::string& name, const Json& payload) {
    write_line(Json{{"event", name}, {"payload", payload}});
  });
  quorva::core::register_services(host);
  // Tests only: a lane for their own schema scripts (see register_sql_test_lane).
  if (const char* lane = std::getenv("QUORVA_TEST_LANE"); lane && std::string(lane) == "1") {
    quorva::sql::register_sql_test_lane(host);
    router.set_permission_check([](const quorva::shell::Caller& caller, const std::string& command) {
      if (command == quorva::sql::kTestScriptCommand) return std::optional<std::string>();
      return quorva::config::check_command(caller.window_label, caller.origin, caller.own_content, command);
    });
  }

  const quorva::shell::Caller caller{quorva::config::kMainWindowLabel, quorva::config::kAssetOrigin, true};
  LineReader reader;
  std::string line;
  for (;;) {
    auto result = reader.next(line);
    if (result == LineReader::Result::End) break;
    if (result == LineReader::Result::TooLong) {
      write_line(
          Json{{"id", quorva::shell::request_id(line)}, {"error", quorva::shell::request_too_large_text()}});
      continue;
    }
    if (line.empty()) continue;
    try {
      serve(router, caller, line);
    } catch (const std::bad_alloc&) {
      std::string().swap(line);
      write_line(Json{{"id", nullptr}, {"error", "invalid request: not enough memory to read it"}});
    }
  }
  // End of input: let running commands answer, then close what the services hold.
  pool->shutdown();
  host.run_exit_hooks();
  return 0;
}
