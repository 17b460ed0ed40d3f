#include "core/app_commands.h"

#include "updater/updater.h"

namespace quorva::core {

void register_app_commands(shell::Host& host) {
  using shell::Args;
  using shell::Caller;
  using shell::RunOn;
  host.router.add("check_update_for_channel", RunOn::Pool, [&host](const Caller&, const Args& args) {
    return updater::check_update_for_channel(host, args.object("options"));
  });
  host.router.add("install_update_for_channel", RunOn::Pool, [&host](const Caller&, const Args& args) {
    return updater::install_update_for_channel(host, args.str("channel"));
  });
}

}  // namespace quorva::core
