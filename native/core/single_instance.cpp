/*
 * Handles, in the instance already running, the arguments of a second start: it logs them, calls
 * the host's present_window if set, then looks for a deep link. The first argument with the prefix
 * is parsed, stored and emitted to the page; later ones are ignored.
 */
#include "core/single_instance.h"

#include <glib.h>

#include <exception>

#include "services/deep_link.h"
#include "shell/log.h"
#include "url/url.h"

namespace quorva::core {

namespace {

constexpr std::string_view kPrefix = "quorva://";

}  // namespace

void on_second_instance(shell::Host& host, const std::vector<std::string>& argv, const std::string& cwd) {
  log::info("single-instance callback: " + std::to_string(argv.size()) + " argv, cwd=" + cwd);
  for (size_t i = 0; i < argv.size(); ++i) {
    log::info("single-instance argv[" + std::to_string(i) + "]=" + log::argument(argv[i]));
  }
  if (host.present_window) {
    try {
      host.present_window();
    } catch (const std::exception&) {
    }
  }

  const std::string* link = nullptr;
  for (const auto& arg : argv) {
    if (arg.starts_with(kPrefix)) {
      link = &arg;
      break;
    }
  }
  if (!link) {
    log::info("single-instance: no quorva:// in argv (browser confirm cancelled?)");
    return;
  }
  shell::Url url;
  try {
    url = shell::parse_url(*link);
  } catch (const shell::UrlError& e) {
    log::warn("single-instance: failed to parse quorva:// URL '" + log::argument(*link) + "': " + e.what());
    return;
  }
  log::info("single-instance: emitting deep-link://new-url for " + log::argument(url.href));
  // Stored before the event goes out, so that a listener asking for the current links finds this
  // one, even when the emit fails.
  shell::set_current_deep_links({url.href});
  try {
    host.router.emit("deep-link://new-url", shell::Json::array({url.href}));
  } catch (const std::exception& e) {
    log::warn(std::string("single-instance: failed to emit deep-link event: ") + e.what());
  }
}

}  // namespace quorva::core
