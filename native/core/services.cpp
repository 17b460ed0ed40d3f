#include "core/services.h"

#include <malloc.h>

#include "config/permissions.h"
#include "core/app_commands.h"
#include "core/desktop_entry.h"
#include "migrations/migrations.h"
#include "services/services.h"
#include "sql_bridge/bridge.h"
#include "sql_bridge/pool.h"
#include "updater/updater.h"

namespace quorva::core {

void register_services(shell::Host& host) {
  auto migrations = migrations::migration_list();
  // Every call of the page is checked against the manifest before it runs.
  host.router.set_permission_check([](const shell::Caller& caller, const std::string& command) {
    return config::check_command(caller.window_label, caller.origin, caller.own_content, command);
  });
  // The order is fixed: logging, single instance (the windowed host's GApplication), deep links,
  // shell open, dialogs, file access, process, updater, SQL bridge; then the shell's built-ins.
  shell::register_log_service(host);
  shell::register_deep_link_service(host);
  install_scheme_registration(host);
  shell::register_shell_open_service(host);
  shell::register_dialog_service(host);
  shell::register_fs_service(host);
  shell::register_process_service(host);
  updater::register_updater(host);
  sql::register_sql_bridge(host, std::move(migrations));
  shell::register_builtin_services(host);
  shell::register_secret_service(host);
  register_app_commands(host);
  // The start-up's reads leave the book's file mapped and freed answers in the heap; an idle
  // window gives both back.
  host.add_quiet_hook([] {
    sql::release_idle_memory_of_open_pools();
    malloc_trim(0);
  });
}

}  // namespace quorva::core
