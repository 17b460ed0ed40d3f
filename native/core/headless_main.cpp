// quorva-headless: the host without a window. One JSON request a line on standard input, one
// JSON answer a line on standard output, events as {"event", "payload"} lines.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "config/identity.h"
#include "core/services.h"
#include "shell/host.h"
#include "shell/log.h"
#include "shell/paths.h"
#include "shell/router.h"

using quorva::shell::Json;

namespace {

std::mutex g_out;

void write_line(const Json& value) {
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  text += '\n';
  std::lock_guard lock(g_out);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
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

  const quorva::shell::Caller caller{quorva::config::kMainWindowLabel, quorva::config::kAssetOrigin, true};
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    Json request = Json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
      write_line(Json{{"id", nullptr}, {"error", "invalid request: not a JSON object"}});
      continue;
    }
    Json id = request.value("id", Json());
    if (!request.contains("cmd") || !request["cmd"].is_string()) {
      write_line(Json{{"id", id}, {"error", "invalid request: missing `cmd`"}});
      continue;
    }
    std::string cmd = request["cmd"].get<std::string>();
    Json args = request.value("args", Json::object());
    router.invoke(caller, cmd, std::move(args), [id](bool ok, Json value) {
      if (ok) {
        write_line(Json{{"id", id}, {"ok", std::move(value)}});
      } else {
        write_line(Json{{"id", id}, {"error", std::move(value)}});
      }
    });
  }
  // End of input: let running commands answer, then close what the services hold.
  pool->shutdown();
  host.run_exit_hooks();
  return 0;
}
