// plugin:process|*: ending and restarting the application through the window host.
#include "shell/services/services.h"

namespace quorva::shell {

void register_process_service(Host& host) {
  host.router.add("plugin:process|exit", RunOn::Inline, [&host](const Caller&, const Args& args) {
    // A missing code means 0. The range test has to precede the narrowing cast: 2147483648 is
    // refused, where the cast alone would turn it into -2147483648.
    int64_t code = args.opt_integer("code").value_or(0);
    if (code < -2147483648LL || code > 2147483647LL) args.fail("code", "out of range");
    if (!host.request_exit) throw CommandError("exit failed: no event loop to leave");
    host.request_exit(static_cast<int>(code));
    return Json(nullptr);
  });
  host.router.add("plugin:process|restart", RunOn::Inline, [&host](const Caller&, const Args&) {
    // The hook is tested before use, so a host that has none answers a command error instead of
    // calling it.
    if (!host.request_restart) throw CommandError("restart failed: the headless host cannot restart itself");
    host.request_restart();
    return Json(nullptr);
  });
}

}  // namespace quorva::shell
