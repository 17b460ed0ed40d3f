/*
 * Answers the application's version, name and identifier as router commands, each straight from a
 * configuration constant.
 */
#include "shell/services/services.h"

#include "config/identity.h"
#include "quorva_config/build_settings.h"

namespace quorva::shell {

void register_log_service(Host&) {}
void register_deep_link_service(Host&) {}
void register_shell_open_service(Host&) {}
void register_dialog_service(Host&) {}
void register_fs_service(Host&) {}
void register_process_service(Host&) {}
void register_secret_service(Host&) {}

// These handlers capture nothing and ignore their arguments, so they need neither the host's state
// nor a lock and are cheap enough to run inline.
void register_builtin_services(Host& host) {
  host.router.add("plugin:app|version", RunOn::Inline,
                  [](const Caller&, const Args&) { return Json(config::kVersion); });
  host.router.add("plugin:app|name", RunOn::Inline,
                  [](const Caller&, const Args&) { return Json(config::kProductName); });
  host.router.add("plugin:app|identifier", RunOn::Inline,
                  [](const Caller&, const Args&) { return Json(config::kIdentifier); });
}

}  // namespace quorva::shell
