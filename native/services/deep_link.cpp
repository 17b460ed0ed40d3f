// plugin:deep-link|*: the links the application was started with, and the scheme registration.
#include "services/deep_link.h"

#include <fstream>
#include <iterator>
#include <mutex>

#include "services/services.h"
#include "url/url.h"

namespace quorva::shell {

namespace {

constexpr std::string_view kScheme = "quorva";
// Must stay kScheme followed by "://": links are recognised by this prefix, registration by the
// bare scheme.
constexpr std::string_view kPrefix = "quorva://";

// Guards the three globals below.
std::mutex g_mutex;
// Unset means that no list was given yet, so get_current reads the command line; an empty list
// means it is known that there are no links.
std::optional<std::vector<std::string>> g_current;
SchemeRegistrar g_registrar;
SchemeQuery g_query;

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::string checked_scheme(const Args& args) {
  std::string scheme = args.str("protocol");
  if (scheme != kScheme) args.fail("protocol", "only the scheme `quorva` is configured");
  return scheme;
}

}  // namespace

// Skips args[0], the program itself. A link that does not parse is dropped without losing the
// others, and the order is kept.
std::vector<std::string> deep_links_in(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (size_t i = 1; i < args.size(); ++i) {
    if (!args[i].starts_with(kPrefix)) continue;
    try {
      links.push_back(parse_url(args[i]).href);
    } catch (const UrlError&) {
    }
  }
  return links;
}

// After this call, even with an empty list, get_current no longer looks at the command line.
void set_current_deep_links(std::vector<std::string> urls) {
  std::lock_guard lock(g_mutex);
  g_current = std::move(urls);
}

void set_scheme_registration(SchemeRegistrar registrar, SchemeQuery query) {
  std::lock_guard lock(g_mutex);
  g_registrar = std::move(registrar);
  g_query = std::move(query);
}

void register_deep_link_service(Host& host) {
  host.router.add("plugin:deep-link|get_current", RunOn::Inline, [](const Caller&, const Args&) {
    std::lock_guard lock(g_mutex);
    if (!g_current) g_current = deep_links_in(own_arguments());
    return g_current->empty() ? Json(nullptr) : Json(*g_current);
  });
  host.router.add("plugin:deep-link|is_registered", RunOn::Pool, [](const Caller&, const Args& args) {
    std::string scheme = checked_scheme(args);
    SchemeQuery query;
    {
      // Copied under the lock and called outside it, so a slow query holds up no other command.
      std::lock_guard lock(g_mutex);
      query = g_query;
    }
    return Json(query ? query(scheme) : false);
  });
  host.router.add("plugin:deep-link|register", RunOn::Pool, [](const Caller&, const Args& args) {
    std::string scheme = checked_scheme(args);
    SchemeRegistrar registrar;
    {
      std::lock_guard lock(g_mutex);
      registrar = g_registrar;
    }
    if (!registrar) throw CommandError("deep link registration failed: not available in this host");
    // The registrar answers a text only when it failed.
    if (auto failure = registrar(scheme)) throw CommandError("deep link registration failed: " + *failure);
    return Json(nullptr);
  });
}

}  // namespace quorva::shell
