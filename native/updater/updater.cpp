/*
 * Runs the two update commands, check and install, on a ChannelUpdater kept as host state. A check
 * validates its options, asks the channel's feed and, when there is a newer release, stores it in
 * PendingUpdates and describes it to the caller. An install takes that entry out, downloads the
 * file, verifies its signature and the signed release details, and only then replaces the
 * application. So an install needs an earlier check that found something on the same channel, and
 * a failed install uses the entry up.
 */
#include "updater/updater.h"

#include <glib.h>

#include <memory>

#include "updater/install.h"
#include "updater/minisign.h"
#include "url/url.h"

namespace quorva::updater {

using shell::CommandError;
using shell::Json;

namespace {

constexpr const char* kOs = "linux";
constexpr const char* kArch = "x86_64";
constexpr const char* kCommand = "check_update_for_channel";

bool is_white_space(gunichar c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Trims Unicode white space.
std::string trim(const std::string& text) {
  // The GLib calls below need valid UTF-8, so other text comes back untrimmed.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  const char* begin = text.c_str();
  const char* end = begin + text.size();
  while (begin < end && is_white_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    // Steps back a whole character, because white space such as U+3000 takes three bytes in UTF-8.
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (!prev || !is_white_space(g_utf8_get_char(prev))) break;
    end = prev;
  }
  return std::string(begin, end);
}

[[noreturn]] void bad_options(const std::string& why) {
  // A missing channel reads: invalid args `options` for command `check_update_for_channel`:
  // missing field `channel`.
  throw CommandError(std::string("invalid args `options` for command `") + kCommand + "`: " + why);
}

std::optional<std::string> option_text(const Json& options, const char* key, bool required) {
  // For a value that is not an object, end() is only a placeholder; the next test asks for an
  // object before the iterator is used.
  auto it = options.is_object() ? options.find(key) : options.end();
  // Null counts as absent for an optional field only. A required field holding null goes on to the
  // type error below.
  if (!options.is_object() || it == options.end() || (!required && it->is_null())) {
    if (required) bad_options(std::string("missing field `") + key + "`");
    return std::nullopt;
  }
  if (!it->is_string()) bad_options(std::string("invalid type: ") + it->type_name() + ", expected a string");
  return it->get<std::string>();
}

std::string user_agent(const std::string& version) {
  return "quorva-updater/" + version + " (" + kOs + "; " + kArch + ")";
}

template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

constexpr const char* kPoisoned = "pending lock poisoned: poisoned lock: another task failed inside";

}  // namespace

template <class F>
auto PendingUpdates::locked(F&& f) {
  // Every access to the map goes through here. If `f` throws, the map may be half changed, so the
  // store is marked poisoned and each later call fails; nothing resets the mark. The return type
  // is deduced, so this definition must stay above the methods that use it.
  std::lock_guard lock(mutex_);
  if (poisoned_) throw CommandError(kPoisoned);
  try {
    return f();
  } catch (...) {
    poisoned_ = true;
    throw;
  }
}

void PendingUpdates::put(const std::string& channel, FoundUpdate update) {
  // A later find on the same channel replaces the earlier one, so an install gets the newest
  // result.
  locked([&] { updates_.insert_or_assign(channel, std::move(update)); });
}

std::optional<FoundUpdate> PendingUpdates::take(const std::string& channel) {
  return locked([&]() -> std::optional<FoundUpdate> {
    // Looking up and removing are one step under the lock, so of two installs started together on
    // a channel only one gets the release.
    auto node = updates_.extract(channel);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
  });
}

bool PendingUpdates::contains(const std::string& channel) {
  return locked([&] { return updates_.count(channel) > 0; });
}

std::string normalize_channel(const std::string& channel) {
  std::string name;
  // Invalid UTF-8 leaves `name` empty and ends in the unknown channel error. A valid " Beta " is
  // trimmed and lowered to "beta", while the error text quotes the caller's own spelling.
  if (g_utf8_validate(channel.data(), static_cast<gssize>(channel.size()), nullptr)) {
    std::string trimmed = trim(channel);
    gchar* lowered = g_utf8_strdown(trimmed.data(), static_cast<gssize>(trimmed.size()));
    name = lowered;
    g_free(lowered);
  }
  if (name == "stable" || name == "beta" || name == "nightly") return name;
  throw CommandError("unknown channel '" + channel + "': expected one of stable, beta, nightly");
}

Json ChannelUpdater::check(const Json& options) {
  std::string requested_channel = *option_text(options, "channel", true);
  auto requested_base = option_text(options, "baseUrl", false);
  std::string channel = normalize_channel(requested_channel);

  std::string base = requested_base ? trim(*requested_base) : "";
  // An absent, null or blank baseUrl falls back to the configured server.
  if (base.empty()) base = config_.update_base;
  shell::Url parsed;
  try {
    parsed = shell::parse_url(base);
  } catch (const shell::UrlError& e) {
    throw CommandError(std::string("invalid base url: ") + e.what());
  }
  const std::string& scheme = parsed.scheme;
  if (scheme != "https" && scheme != "http")
    throw CommandError("base url must be http(s), got '" + scheme + "'");
  // Plain http passes the scheme test above, but here the origin must still equal the configured
  // one. The loopback exception holds for https alone.
  if (!config_.any_update_base) {
    std::string ours = shell::origin_of(config_.update_base);
    if (ours.empty()) ours = config_.update_base;
    const bool loopback = config_.loopback_update_base && scheme == "https" && parsed.host == "127.0.0.1";
    if (parsed.origin() != ours && !loopback)
      throw CommandError("base url must be the update server " + ours);
  }

  while (!base.empty() && base.back() == '/') base.pop_back();
  // The slashes were stripped so that the join gives no double one. For beta at version 1.2.0 the
  // filled path ends in /beta/linux-x86_64/1.2.0/latest.json.
  std::string endpoint = base + "/" + channel + "/{{target}}-{{arch}}/{{current_version}}/latest.json";
  try {
    shell::parse_url(endpoint);
  } catch (const shell::UrlError& e) {
    throw CommandError(std::string("invalid endpoint url: ") + e.what());
  }

  // Comes after the address checks, so a build without self-update still reports a bad channel or
  // base URL first, and it never contacts the feed.
  if (!config_.self_update) throw CommandError("updater build failed: this build has no self-updater");
  auto current = SemVer::parse(config_.current_version);
  if (!current)
    throw CommandError("updater build failed: the running version `" + config_.current_version +
                       "` is not a semantic version");
  // Only these headers are stored with the find. Accept goes into a copy, because the download
  // asks for another content type.
  Headers headers{{"User-Agent", user_agent(config_.current_version)}};

  std::optional<FoundUpdate> found;
  try {
    Headers request = headers;
    request.emplace_back("Accept", "application/json");
    HttpResponse response =
        https_get(fill_endpoint(endpoint, kOs, kArch, config_.current_version), request, config_.feed_limits);
    // 204 means that the feed has nothing to offer: `found` stays empty and the check succeeds
    // with available set to false.
    if (response.status != 204) {
      if (response.status < 200 || response.status > 299)
        throw FeedError("update endpoint did not respond with a successful status code");
      // How the application was installed decides which manifest entry is looked up first, so that
      // an AppImage is not offered a Debian package when the feed has both.
      auto kind = detect_install_target(config_.dpkg_list_file, config_.dpkg_root).kind;
      found = read_release_manifest(response.body, *current, target_keys(kOs, kArch, package_type(kind)));
    }
  } catch (const std::exception& e) {
    throw CommandError(std::string("update check failed: ") + e.what());
  }

  Json result = Json::object();
  result["channel"] = channel;
  result["available"] = found.has_value();
  result["currentVersion"] = config_.current_version;
  if (!found) {
    result["latestVersion"] = nullptr;
    result["notes"] = nullptr;
    result["pubDate"] = nullptr;
    result["downloadUrl"] = nullptr;
    return result;
  }
  // The result is filled before `found` is moved into the store; after the move its texts can no
  // longer be relied on.
  result["latestVersion"] = found->version;
  result["notes"] = or_null(found->notes);
  result["pubDate"] = or_null(found->pub_date);
  result["downloadUrl"] = found->download_url;
  found->headers = std::move(headers);
  pending_.put(channel, std::move(*found));
  return result;
}

Json ChannelUpdater::install(const std::string& requested) {
  std::string channel = normalize_channel(requested);
  // Taken out before anything can fail, so after an error below the user has to check again before
  // another install.
  std::optional<FoundUpdate> update = pending_.take(channel);
  if (!update) throw CommandError("no pending update — call check_update_for_channel first");

  try {
    if (!config_.self_update) throw InstallError("this build has no self-updater");
    // Never install what cannot be checked.
    if (config_.pubkey.empty()) throw InstallError("no update verification key is configured in this build");
    MinisignKey key;
    // The inner catch tells a broken key in the configuration apart from a bad signature on the
    // download, as both raise SignatureError.
    try {
      key = MinisignKey::from_base64_file(config_.pubkey);
    } catch (const SignatureError& e) {
      throw InstallError(std::string("invalid update verification key: ") + e.what());
    }
    // Looked up again instead of being kept from the check, and before the download, so an
    // installation that cannot update itself fails without fetching a large file.
    InstallTarget target = detect_install_target(config_.dpkg_list_file, config_.dpkg_root);
    if (target.kind == InstallKind::None)
      throw InstallError(
          "this installation cannot update itself: it was not started from an AppImage or installed from a "
          "Debian package");

    Headers request = update->headers;
    request.emplace_back("Accept", "application/octet-stream");
    HttpResponse response = https_get(update->download_url, request, config_.download_limits);
    if (response.status < 200 || response.status > 299)
      throw InstallError("Download request failed with status: " + std::to_string(response.status));
    // The order matters: the comment may be believed only once verify_minisign returns it, and the
    // bytes verified here are the same ones in memory that are installed below.
    std::string trusted =
        verify_minisign(key, decode_base64(update->signature, "the update's signature"), response.body);
    check_signed_release(trusted, update->version, update->download_url, config_.current_version);

    if (target.kind == InstallKind::AppImage)
      replace_appimage(target.appimage, response.body);
    else
      install_debian_package(response.body, config_.dpkg_root);
  } catch (const std::exception& e) {
    throw CommandError(std::string("update install failed: ") + e.what());
  }

  Json result = Json::object();
  result["channel"] = channel;
  result["installedVersion"] = update->version;
  return result;
}

void check_signed_release(const std::string& trusted_comment, const std::string& version,
                          const std::string& download_url, const std::string& current) {
  // The signature covers the file only; the trusted comment is what binds it to the release the
  // feed claims, so an older signed file cannot be offered as a newer one.
  auto signed_version = trusted_field(trusted_comment, "version");
  if (!signed_version) throw InstallError("the signature names no release version");
  // Compared as plain text, so "v1.2.0" does not match "1.2.0"; the signer must write the version
  // just as the feed does.
  if (*signed_version != version)
    throw InstallError("the signature is for version " + *signed_version + ", not " + version);
  std::string path = download_url.substr(0, download_url.find_first_of("?#"));
  std::string file = path.substr(path.rfind('/') + 1);
  auto signed_file = trusted_field(trusted_comment, "file");
  if (!signed_file || *signed_file != file)
    throw InstallError("the signature is for the file " + signed_file.value_or("(none)") + ", not " + file);
  auto release = SemVer::parse(version);
  auto running = SemVer::parse(current);
  // An equal version is refused too, and so is 1.3.0-beta.1 when 1.3.0 is running, because a
  // pre-release sorts before its release. A version that does not parse counts as not newer.
  if (!release || !running || compare(*release, *running) <= 0)
    throw InstallError("the release " + version + " is not newer than the running version " + current);
}

namespace {

std::shared_ptr<ChannelUpdater> updater_of(shell::Host& host) {
  // The factory uses the default configuration, so an updater made by it has none of the
  // automation settings that register_updater applies.
  return host.state<ChannelUpdater>([] { return std::make_shared<ChannelUpdater>(); });
}

}  // namespace

void register_updater(shell::Host& host) {
  UpdaterConfig config;
  // The environment variables are read only inside this branch; an ordinary start keeps the
  // built-in key and the system's package list. Empty values count as unset.
  if (host.automation) {
    config.loopback_update_base = true;
    const char* key = g_getenv(kUpdatePubkeyVariable);
    if (key && *key) config.pubkey = key;
    const char* root = g_getenv(kDpkgRootVariable);
    if (root && *root) {
      config.dpkg_root = root;
      // relative_path is needed because joining an absolute path would drop the root. With
      // /scratch the list is read from /scratch/var/lib/dpkg/info/.
      config.dpkg_list_file = config.dpkg_root / config.dpkg_list_file.relative_path();
    }
  }
  register_updater(host, std::move(config));
}

void register_updater(shell::Host& host, UpdaterConfig config) {
  host.set_state(std::make_shared<ChannelUpdater>(std::move(config)));
}

Json check_update_for_channel(shell::Host& host, const Json& options) {
  return updater_of(host)->check(options);
}

Json install_update_for_channel(shell::Host& host, const std::string& channel) {
  return updater_of(host)->install(channel);
}

}  // namespace quorva::updater
