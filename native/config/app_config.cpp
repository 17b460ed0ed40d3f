/*
 * Fills a fresh configuration from the build's identity constants; window settings other than the
 * label keep their defaults, and the asset table is only pointed to.
 */
#include "config/app_config.h"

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
  c.assets = &builtin_assets();
  return c;
}

}  // namespace quorva::config
