// plugin:log|log: the page's lines in the host log, at the page's level.
#include <map>

#include "services/services.h"
#include "shell/log.h"

namespace quorva::shell {

// Level and message are taken with `str`, location is optional, and the line is written before the
// null answer goes back.
void register_log_service(Host& host) {
  host.router.add("plugin:log|log", RunOn::Inline, [](const Caller&, const Args& args) {
    // Names match exactly, so "Error" or "warning" is refused rather than mapped to a near level.
    static const std::map<std::string, log::Level> levels = {
        {"error", log::Level::Error}, {"warn", log::Level::Warn},   {"info", log::Level::Info},
        {"debug", log::Level::Debug}, {"trace", log::Level::Trace},
    };
    std::string name = args.str("level");
    auto it = levels.find(name);
    if (it == levels.end()) args.fail("level", "expected one of error, warn, info, debug, trace");
    std::string message = args.str("message");
    std::string target = "webview";
    // A missing or empty location leaves the bare target; "app.js:3" gives "webview:app.js:3".
    if (auto location = args.opt_str("location"); location && !location->empty()) target += ":" + *location;
    log::write(it->second, target, message);
    return Json(nullptr);
  });
}

}  // namespace quorva::shell
