// plugin:shell|open: a URL or a local file handed to the desktop's default handler, limited
// to the targets of the open pattern.
#include <algorithm>
#include <filesystem>
#include <regex>

#include "config/permissions.h"
#include "shell/services/fs_scope.h"
#include "shell/services/services.h"
#include "shell/services/spawn.h"

namespace quorva::shell {

namespace {

bool is_web_url(const std::string& target) {
  return target.starts_with("http://") || target.starts_with("https://");
}

}  // namespace

std::optional<std::string> shell_open_target(const std::string& target,
                                             const std::filesystem::path& local_data) {
  static const std::regex pattern(std::string(config::kShellOpenPattern), std::regex::ECMAScript);
  std::string matched = target;
  if (!is_web_url(target)) {
    // A local target is judged by where it really leads, so `..` and links cannot walk a
    // preview path out of the preview folder; and only our own preview folder qualifies.
    if (target.empty() || local_data.empty() || !local_data.is_absolute()) return std::nullopt;
    try {
      std::filesystem::path real = canonical_path(std::filesystem::absolute(target));
      std::filesystem::path preview = canonical_path(local_data) / "attachments" / "__preview__";
      auto [mismatch, rest] = std::mismatch(preview.begin(), preview.end(), real.begin(), real.end());
      if (mismatch != preview.end() || rest == real.end()) return std::nullopt;
      matched = real.string();
    } catch (const CommandError&) {
      return std::nullopt;
    }
  }
  if (!std::regex_match(matched, pattern)) return std::nullopt;
  return matched;
}

void register_shell_open_service(Host& host) {
  host.router.add("plugin:shell|open", RunOn::Inline, [&host](const Caller&, const Args& args) {
    std::string target = args.str("path");
    if (auto with = args.opt_str("with"); with && !with->empty()) {
      throw CommandError("shell open failed: opening with a named program is not allowed");
    }
    auto allowed = shell_open_target(target, host.paths.local_data);
    if (!allowed) throw CommandError("shell open failed: `" + target + "` is not allowed by the open scope");
    spawn_xdg_open(*allowed, !host.headless);
    return Json(nullptr);
  });
}

}  // namespace quorva::shell
