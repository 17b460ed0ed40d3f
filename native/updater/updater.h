// Update channels: check a channel's feed, keep what was found, download, verify, install.
#pragma once

#include <string>

#include "shell/host.h"

namespace quorva::updater {

// Registers the self-update component's own plugin:updater|* commands and the store of found
// updates; the two application commands below are dispatched by native/core.
void register_updater(shell::Host& host);

// `options` is CheckOptions {channel, baseUrl?}; answers the update check result.
shell::Json check_update_for_channel(shell::Host& host, const shell::Json& options);
// Answers {channel, installedVersion}.
shell::Json install_update_for_channel(shell::Host& host, const std::string& channel);

}  // namespace quorva::updater
