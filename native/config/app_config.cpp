#include "config/app_config.h"

#include "config/csp.h"
#include "config/identity.h"
#include "quorva_config/build_settings.h"

namespace quorva::config {

AppConfiguration build_configuration() {
  AppConfiguration c;
  c.product = {kProductName,
               kIdentifier,
               kVersion,
               kPackageName,
               "Quorva Desktop: finance books on a native web-view shell for Linux",
               "Quorva developers"};
  c.window.label = kMainWindowLabel;
  c.content_security_policy = builtin_content_security_policy();
  c.plugins.deep_link_schemes = {"quorva"};
  c.plugins.shell_open_pattern = R"((https?://.+|.+[/\\]attachments[/\\]__preview__[/\\].+))";
  c.plugins.updater_endpoint =
      origin_of(kUpdateBase) + "/stable/{{target}}-{{arch}}/{{current_version}}/latest.json";
  c.plugins.updater_pubkey = kUpdatePubkey;
  c.plugins.updater_windows_install_mode = "passive";
  c.assets = &builtin_assets();
  return c;
}

}  // namespace quorva::config
