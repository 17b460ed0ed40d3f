// plugin:shell|open: a URL or a local file handed to the desktop's default handler, limited
// to the targets of the open pattern: web links by the one URL parser, local files only as
// preview copies of the attachment store's types.
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <span>

#include "config/permissions.h"
#include "fs_scope/fs_scope.h"
#include "services/services.h"
#include "services/spawn.h"
#include "url/url.h"

namespace quorva::shell {

namespace {

namespace fs = std::filesystem;

bool starts(std::string_view head, size_t at, std::string_view magic) {
  return head.size() >= at + magic.size() && head.substr(at, magic.size()) == magic;
}

// The types the attachment store names, by extension and by their first bytes.
struct PreviewType {
  std::array<std::string_view, 2> extensions;
  bool (*holds)(std::string_view head);
};

constexpr PreviewType kPreviewTypes[] = {
    {{".pdf", ""},
     [](std::string_view head) { return head.substr(0, 1024).find("%PDF-") != std::string_view::npos; }},
    {{".jpg", ".jpeg"}, [](std::string_view head) { return starts(head, 0, "\xFF\xD8\xFF"); }},
    {{".png", ""}, [](std::string_view head) { return starts(head, 0, "\x89PNG\r\n\x1A\n"); }},
    {{".webp", ""}, [](std::string_view head) { return starts(head, 0, "RIFF") && starts(head, 8, "WEBP"); }},
    {{".heic", ".heif"},
     [](std::string_view head) {
       if (!starts(head, 4, "ftyp")) return false;
       for (std::string_view brand :
            {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1", "msf1"}) {
         if (starts(head, 8, brand)) return true;
       }
       return false;
     }},
    {{".gif", ""},
     [](std::string_view head) { return starts(head, 0, "GIF87a") || starts(head, 0, "GIF89a"); }},
};

// Text the application writes (CSV, JSON): UTF-8 without control characters other than tab and
// line ends, which no desktop takes for a page or a script.
bool is_plain_text(std::string_view head, bool json) {
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  size_t i = 0;
  while (i < head.size()) {
    const auto c = static_cast<unsigned char>(head[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f) return false;
      ++i;
      continue;
    }
    const size_t left = head.size() - i;
    const gunichar u =
        g_utf8_get_char_validated(head.data() + i, static_cast<gssize>(std::min<size_t>(left, 4)));
    if (u == static_cast<gunichar>(-2) && left < 4) break;  // a character cut by the end of the head
    if (u == static_cast<gunichar>(-1) || u == static_cast<gunichar>(-2)) return false;
    i = static_cast<size_t>(g_utf8_next_char(head.data() + i) - head.data());
  }
  const size_t first = head.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return !json;
  if (json) return head[first] == '{' || head[first] == '[';
  return head[first] != '<' && !head.substr(first).starts_with("#!");
}

// The types the application writes itself (exports and reports), by extension and content.
constexpr PreviewType kWrittenTypes[] = {
    {{".csv", ""}, [](std::string_view head) { return is_plain_text(head, false); }},
    {{".json", ""}, [](std::string_view head) { return is_plain_text(head, true); }},
    {{".xlsx", ""}, [](std::string_view head) { return starts(head, 0, "PK\x03\x04"); }},
};

std::string lower_extension(const fs::path& name) {
  std::string ext = name.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

}  // namespace

std::optional<std::string> preview_refusal(const fs::path& file, int fd) {
  const std::string refusal = file.string() + " is not a PDF, JPEG, PNG, WebP, HEIC or GIF file";
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return refusal;
  if (st.st_mode & 0111) return file.string() + " is executable";
  const std::string ext = lower_extension(file.filename());
  bool named = false;
  for (const auto& type : kPreviewTypes) {
    named = named || std::find(type.extensions.begin(), type.extensions.end(), ext) != type.extensions.end();
  }
  if (ext.empty() || !named) return refusal;
  std::string head(1024, '\0');
  ssize_t n = ::pread(fd, head.data(), head.size(), 0);
  head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  for (const auto& type : kPreviewTypes) {
    if (type.holds(head)) return std::nullopt;
  }
  return refusal;
}

std::optional<std::string> open_path_refusal(const fs::path& file, int fd) {
  const std::string refusal =
      file.string() + " is not a CSV, XLSX, JSON, PDF, JPEG, PNG, WebP, HEIC or GIF file";
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return refusal;
  if (st.st_mode & 0111) return file.string() + " is executable";
  const std::string ext = lower_extension(file.filename());
  std::string head(kOpenHeadBytes, '\0');
  ssize_t n = ::pread(fd, head.data(), head.size(), 0);
  head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  for (std::span<const PreviewType> types :
       {std::span<const PreviewType>(kPreviewTypes), std::span<const PreviewType>(kWrittenTypes)}) {
    for (const auto& type : types) {
      // Named as one of the types and made as that same one.
      if (!ext.empty() &&
          std::find(type.extensions.begin(), type.extensions.end(), ext) != type.extensions.end())
        return type.holds(head) ? std::nullopt : std::optional<std::string>(refusal);
    }
  }
  return refusal;
}

fs::path preview_folder(const fs::path& local_data) {
  return canonical_path(local_data) / "attachments" / "__preview__";
}

bool matches_open_pattern(std::string_view text) {
  // The open pattern of the configuration, `(https?://.+|.+[/\\]attachments[/\\]__preview__[/\\].+)`,
  // decided by hand: a backtracking matcher recursed once per character and ran out of stack.
  // Its `.` takes no line end.
  for (std::string_view end : {"\n", "\r", "\u2028", "\u2029"}) {
    if (text.find(end) != std::string_view::npos) return false;
  }
  for (std::string_view scheme : {"http://", "https://"}) {
    if (text.size() > scheme.size() && text.starts_with(scheme)) return true;
  }
  constexpr std::string_view middle = "attachments?__preview__?";
  for (size_t at = 1; at + 1 + middle.size() < text.size(); ++at) {
    if (text[at] != '/' && text[at] != '\\') continue;
    bool found = true;
    for (size_t i = 0; i < middle.size() && found; ++i) {
      const char c = text[at + 1 + i];
      found = middle[i] == '?' ? (c == '/' || c == '\\') : c == middle[i];
    }
    if (found) return true;
  }
  return false;
}

std::optional<std::string> shell_open_target(const std::string& target, const fs::path& local_data,
                                             std::string* why) {
  auto refuse = [why](std::string reason) -> std::optional<std::string> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  // Before any parsing: no link or path the application opens comes near it.
  if (target.size() > kMaxOpenTargetBytes)
    return refuse("the target is longer than " + std::to_string(kMaxOpenTargetBytes) + " bytes");
  std::string matched;
  if (!target.empty() && target[0] != '/') {
    // A link: only what the parser makes of it reaches the desktop.
    Url url;
    try {
      url = parse_url(target);
    } catch (const UrlError& e) {
      return refuse(std::string("invalid url: ") + e.what());
    }
    if (url.scheme != "http" && url.scheme != "https")
      return refuse("scheme `" + url.scheme + "` is not allowed");
    if (url.host.empty()) return refuse("the URL has no host");
    matched = url.href;
  } else {
    // A local target is judged by where it really leads, so `..` and links cannot walk a
    // preview path out of the preview folder; and only our own preview folder qualifies.
    if (target.empty() || local_data.empty() || !local_data.is_absolute())
      return refuse("not a preview copy");
    try {
      fs::path real = canonical_path(target);
      fs::path preview = preview_folder(local_data);
      auto [mismatch, rest] = std::mismatch(preview.begin(), preview.end(), real.begin(), real.end());
      if (mismatch != preview.end() || rest == real.end()) return refuse("not a preview copy");
      // Opened with no link on the way, and judged by what it holds.
      Fd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
      Fd file(top ? open_beneath(top.get(), real.relative_path(), O_RDONLY | O_NONBLOCK) : -1);
      if (!file) return refuse("not a preview copy");
      if (auto refusal = preview_refusal(real, file.get())) return refuse(*refusal);
      matched = real.string();
    } catch (const CommandError&) {
      return refuse("not a preview copy");
    }
  }
  if (!matches_open_pattern(matched)) return refuse("not allowed by the open pattern");
  return matched;
}

void register_shell_open_service(Host& host) {
  host.router.add("plugin:shell|open", RunOn::Pool, [&host](const Caller&, const Args& args) {
    std::string target = args.str("path");
    if (auto with = args.opt_str("with"); with && !with->empty()) {
      throw CommandError("shell open failed: opening with a named program is not allowed");
    }
    std::string why;
    auto allowed = shell_open_target(target, host.paths.local_data, &why);
    if (!allowed) {
      throw CommandError("shell open failed: `" + target.substr(0, 200) +
                         "` is not allowed by the open scope: " + why);
    }
    spawn_xdg_open(*allowed, !host.headless);
    return Json(nullptr);
  });
}

}  // namespace quorva::shell
