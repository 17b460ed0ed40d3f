#include "request_harness.h"

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/services.h"
#include "shell/fetch_transport.h"
#include "shell/host.h"
#include "shell/log.h"
#include "shell/router.h"

namespace quorva::shell::fuzz {

namespace {

// The application's folders in a scratch folder of this run, removed at exit.
AppPaths scratch_paths() {
  char tmpl[] = "/tmp/quorva-fuzz-XXXXXX";
  static const std::filesystem::path root = g_mkdtemp(tmpl);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  });
  AppPaths p;
  p.home = root;
  p.data_home = root / "share";
  p.local_data = p.data = root / "share/Quorva";
  p.config = root / "config/Quorva";
  p.cache = root / "cache/Quorva";
  p.log = p.local_data / "logs";
  p.download = root / "Downloads";
  p.database_dir = p.local_data / "database";
  p.webview_data = p.local_data / "webview";
  for (const auto& f : {p.local_data, p.config, p.cache, p.download}) std::filesystem::create_directories(f);
  return p;
}

// Commands that reach out of the process (programs started, the network, the desktop's keyring,
// the process's own end): the fuzzer's inputs go to every other one.
bool reaches_outside(std::string_view name) {
  for (std::string_view prefix :
       {"open_", "check_update", "install_update", "plugin:process|", "plugin:shell|", "plugin:secret|",
        "plugin:updater|", "plugin:deep-link|"}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// Real commands every input's arguments also go to, as the fuzzer rarely spells a command's name.
constexpr const char* kRealCommands[] = {"plugin:path|join",   "plugin:path|normalize", "plugin:fs|exists",
                                         "plugin:fs|stat",     "plugin:fs|read_dir",    "plugin:sql|select",
                                         "plugin:sql|execute", "plugin:event|emit",     "plugin:log|log"};

struct Harness {
  std::shared_ptr<TaskPool> pool = std::make_shared<TaskPool>(2);
  CommandRouter router{pool};
  Caller caller{"main", "quorva-app://localhost", true};
  Host host{router, scratch_paths(), /*headless=*/true};

  Harness() {
    log::set_sink([](log::Level, std::string_view, std::string_view) {});
    // The real router: the services in their order over the scratch folders, a database loaded.
    core::register_services(host);
    router.invoke_sync(caller, "plugin:sql|load", Json{{"db", "sqlite:fuzz.sqlite"}});
    // Reads each key as every kind, as the services' decoders do.
    router.add("echo", RunOn::Inline, [](const Caller&, const Args& args) {
      Json seen = Json::object();
      for (const char* key : {"s", "n", "i", "b", "a", "o", "v", "id", "values", "handle", "offset"}) {
        auto read = [&](const char* kind, auto get) {
          try {
            get();
            seen[key].push_back(kind);
          } catch (const CommandError&) {
          }
        };
        read("str", [&] { (void)args.opt_str(key); });
        read("number", [&] { (void)args.opt_number(key); });
        read("integer", [&] { (void)args.opt_integer(key); });
        read("boolean", [&] { (void)args.opt_boolean(key); });
        read("array", [&] { (void)args.array(key); });
        read("object", [&] { (void)args.object(key); });
        read("value", [&] { (void)args.value(key); });
      }
      return Json{{"seen", seen}, {"args", args.raw()}};
    });
    router.add("fails", RunOn::Inline, [](const Caller&, const Args& args) -> Json {
      throw CommandError("fails: " + args.str("why"));
    });
  }
};

// An answer as the transports write it must read back as the JSON it holds.
std::string check_answer(const std::string& head, bool ok, Json value) {
  Envelope envelope(ok ? "ok" : "error", std::move(value), head, "");
  // Read back as the page reads it, with no depth bound: an envelope nests a level or two above
  // the request it answers, which may already stand at the depth a request may have.
  Json back = Json::parse(envelope.text(), nullptr, false);
  if (back.is_discarded()) return "an answer does not read back";
  if (!back.is_object() || back.size() != (head == "{" ? 1u : 2u)) return "an answer has other members";
  return {};
}

}  // namespace

std::string run_request(std::string_view input) {
  static Harness h;
  try {
    // The line protocol.
    Request request;
    std::string refusal;
    if (!read_request(input, request, refusal)) {
      if (refusal.empty()) return "a refused line has no error text";
      return check_answer("{\"id\":" + request.id.dump(-1, ' ', false, Json::error_handler_t::replace) + ",",
                          false, Json(refusal));
    }
    const std::string head =
        "{\"id\":" + request.id.dump(-1, ' ', false, Json::error_handler_t::replace) + ",";
    std::vector<std::string> names = {"echo", "fails"};
    if (!reaches_outside(request.cmd)) names.push_back(request.cmd);
    for (const char* real : kRealCommands) names.emplace_back(real);
    for (const auto& name : names) {
      auto [ok, value] = h.router.invoke_sync(h.caller, name, request.args);
      if (!ok && !value.is_string()) return "a failure is not a text";
      if (auto broke = check_answer(head, ok, std::move(value)); !broke.empty()) return broke;
    }
    // The same text as a WebKit message and as the fetch transport's address.
    Json message = parse_request(input, refusal);
    if (!message.is_discarded()) {
      if (auto broke = check_answer("{", true, std::move(message)); !broke.empty()) return broke;
    }
    const std::string query = "args=" + std::string(input);
    if (auto call = parse_fetch_call("GET", "echo", query.c_str(), refusal)) {
      auto [ok, value] = h.router.invoke_sync(h.caller, call->command, call->args);
      fetch_answer(ok, std::move(value));
    }
  } catch (const std::bad_alloc&) {
    // Memory is the one fault the readers hand on.
  } catch (const std::exception& e) {
    return std::string("a reader threw: ") + e.what();
  }
  return {};
}

}  // namespace quorva::shell::fuzz
