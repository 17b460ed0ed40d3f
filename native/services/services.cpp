// The shell's built-in services: application information, paths and events.
#include "services/services.h"

#include <glib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/identity.h"
#include "quorva_config/build_settings.h"
#include "services/path_text.h"

namespace quorva::shell {

namespace {

void register_app_info(Host& host) {
  host.router.add("plugin:app|version", RunOn::Inline,
                  [](const Caller&, const Args&) { return Json(config::kVersion); });
  host.router.add("plugin:app|name", RunOn::Inline,
                  [](const Caller&, const Args&) { return Json(config::kProductName); });
  host.router.add("plugin:app|identifier", RunOn::Inline,
                  [](const Caller&, const Args&) { return Json(config::kIdentifier); });
}

// One element that is not a string refuses the whole list, so callers never work on a shortened
// path.
std::vector<std::string> string_list(const Args& args, const std::string& key) {
  std::vector<std::string> out;
  for (const auto& v : args.array(key)) {
    if (!v.is_string()) args.fail(key, "expected an array of strings");
    out.push_back(v.get<std::string>());
  }
  return out;
}

void register_paths(Host& host) {
  // The handler below keeps this reference rather than a copy, so `host` must stay in place for as
  // long as its router can run it.
  const AppPaths& paths = host.paths;
  host.router.add("plugin:path|resolve_directory", RunOn::Inline, [&paths](const Caller&, const Args& args) {
    // Member pointers let one static table serve every call, while the folder itself is read from
    // `paths` at the time of the call.
    static const std::map<std::string, std::filesystem::path AppPaths::*> folders = {
        {"appLocalData", &AppPaths::local_data},
        {"appData", &AppPaths::data},
        {"appConfig", &AppPaths::config},
        {"appCache", &AppPaths::cache},
        {"appLog", &AppPaths::log},
        {"download", &AppPaths::download},
    };
    std::string name = args.str("directory");
    auto it = folders.find(name);
    if (it == folders.end()) args.fail("directory", "unknown folder `" + name + "`");
    std::string folder = (paths.*(it->second)).string();
    // An empty folder must stop here: joined with a sub path it would be skipped, and the page
    // would get a relative path that looks valid.
    if (folder.empty()) throw CommandError("failed to resolve folder " + name + ": no home folder");
    auto sub = args.opt_str("path");
    // An absolute sub path still lands below the folder: "/data" with "/x" is glued to "/data//x"
    // and normalised to "/data/x". Without a sub path the folder is answered as it is held.
    return Json(sub && !sub->empty() ? path_text::join({folder, *sub}) : folder);
  });
  host.router.add("plugin:path|join", RunOn::Inline, [](const Caller&, const Args& args) {
    return Json(path_text::join(string_list(args, "paths")));
  });
  host.router.add("plugin:path|resolve", RunOn::Inline, [](const Caller&, const Args& args) {
    // With `ec` a working directory that cannot be read gives an empty path instead of an
    // exception, and a relative "a" then resolves to "/a".
    std::error_code ec;
    return Json(path_text::resolve(string_list(args, "paths"), std::filesystem::current_path(ec).string()));
  });
  host.router.add("plugin:path|normalize", RunOn::Inline, [](const Caller&, const Args& args) {
    return Json(path_text::normalize(args.str("path")));
  });
  host.router.add("plugin:path|dirname", RunOn::Inline,
                  [](const Caller&, const Args& args) { return Json(path_text::dirname(args.str("path"))); });
  host.router.add("plugin:path|basename", RunOn::Inline, [](const Caller&, const Args& args) {
    // Without `ext` the empty default makes `basename` keep the whole name.
    return Json(path_text::basename(args.str("path"), args.opt_str("ext").value_or("")));
  });
  host.router.add("plugin:path|extname", RunOn::Inline,
                  [](const Caller&, const Args& args) { return Json(path_text::extname(args.str("path"))); });
  host.router.add("plugin:path|is_absolute", RunOn::Inline, [](const Caller&, const Args& args) {
    std::string p = args.str("path");
    return Json(!p.empty() && p[0] == '/');
  });
}

// The ASCII test does not depend on the locale, and bytes of a multi-byte character fail it.
bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

// Every event command takes its name through here, so listening and emitting accept the same
// names.
std::string event_name(const Args& args) {
  std::string name = args.str("event");
  if (!valid_event_name(name)) {
    args.fail("event", "event names use only letters, digits, `-`, `/`, `:` and `_`");
  }
  return name;
}

// The page's transport delivers every host event to its own subscribers; the host keeps the
// registrations so that listen and unlisten answer as the page expects.
struct EventRegistry {
  // Guards both the map and the counter, so that two listens cannot draw the same id.
  std::mutex mutex;
  std::map<int64_t, std::string> listeners;
  // Only ever counts up, so the id of a removed listener is not handed out again and a late
  // unlisten cannot hit a newer one.
  int64_t next_id = 1;
};

void register_events(Host& host) {
  // Shared by the listen and unlisten handlers, which keep it alive after this function returns.
  auto registry = std::make_shared<EventRegistry>();
  CommandRouter& router = host.router;
  router.add("plugin:event|listen", RunOn::Inline, [registry](const Caller&, const Args& args) {
    std::string name = event_name(args);
    std::lock_guard lock(registry->mutex);
    int64_t id = registry->next_id++;
    registry->listeners[id] = name;
    return Json(id);
  });
  router.add("plugin:event|unlisten", RunOn::Inline, [registry](const Caller&, const Args& args) {
    // Called only for its check; the name is not compared with the one recorded under the id.
    event_name(args);
    int64_t id = args.integer("eventId");
    std::lock_guard lock(registry->mutex);
    // Erasing an unknown id does nothing, so a repeated unlisten is answered with null as well.
    registry->listeners.erase(id);
    return Json(nullptr);
  });
  router.add("plugin:event|emit", RunOn::Inline, [&router](const Caller&, const Args& args) {
    std::string name = event_name(args);
    // The registry is not consulted: the event goes to the router even if nobody has listened for
    // it. A missing payload is sent as null.
    router.emit(name, args.has("payload") ? args.value("payload") : Json(nullptr));
    return Json(nullptr);
  });
  router.add("plugin:event|emit_to", RunOn::Inline, [&router](const Caller&, const Args& args) {
    std::string target = args.str("target");
    // Read before the target is compared, so a malformed name fails for every target, while a
    // well-formed event for another window is dropped and still answered with null.
    std::string name = event_name(args);
    // One window: an event for any other target has no listener.
    if (target == config::kMainWindowLabel) {
      router.emit(name, args.has("payload") ? args.value("payload") : Json(nullptr));
    }
    return Json(nullptr);
  });
}

}  // namespace

// The path and emit handlers hold references into `host`, so it must outlive them and not be moved
// after this call.
void register_builtin_services(Host& host) {
  register_app_info(host);
  register_paths(host);
  register_events(host);
}

}  // namespace quorva::shell
