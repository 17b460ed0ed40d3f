// plugin:process|*: ending and restarting the application through the window host, and
// plugin:window|set_close_guard, which holds the window's close for the page to decide.
#include "services/services.h"

namespace quorva::shell {

void register_process_service(Host& host) {
  host.router.add("plugin:process|exit", RunOn::Inline, [&host](const Caller&, const Args& args) {
    int64_t code = args.opt_integer("code").value_or(0);
    if (code < -2147483648LL || code > 2147483647LL) args.fail("code", "out of range");
    if (!host.request_exit) throw CommandError("exit failed: no event loop to leave");
    host.request_exit(static_cast<int>(code));
    return Json(nullptr);
  });
  host.router.add("plugin:process|restart", RunOn::Inline, [&host](const Caller&, const Args&) {
    if (!host.request_restart) throw CommandError("restart failed: the headless host cannot restart itself");
    host.request_restart();
    return Json(nullptr);
  });
  // Work a close would cut short (an import) asks first; without a window there is nothing to close.
  host.router.add("plugin:window|set_close_guard", RunOn::Inline, [&host](const Caller&, const Args& args) {
    bool guarded = args.boolean("guarded");
    if (host.set_close_guard) host.set_close_guard(guarded);
    return Json(nullptr);
  });
}

}  // namespace quorva::shell
