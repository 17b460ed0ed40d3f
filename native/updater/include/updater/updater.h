// Update channels: check a channel's feed, keep what was found, download, verify, install.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "quorva_config/build_settings.h"
#include "shell/host.h"
#include "updater/feed.h"

namespace quorva::updater {

struct UpdaterConfig {
  std::string update_base = config::kUpdateBase;  // origin, no path, no trailing "/"
  std::string pubkey = config::kUpdatePubkey;     // Base64 of a minisign public key file
  std::string current_version = config::kVersion;
  bool self_update = !config::kStoreBuild;
  std::filesystem::path dpkg_list_file = "/var/lib/dpkg/info/quorva-desktop.list";
  // The root the list's paths and an installed package live in; empty: the system's.
  std::filesystem::path dpkg_root;
  HttpLimits feed_limits{20, 60, 30, 4u << 20};
  HttpLimits download_limits{20, 30 * 60, 30, uint64_t{1} << 30};
  // Whether a check may name another update server than update_base (tests against a local
  // server). Off in the application: the page cannot point the updater elsewhere.
  bool any_update_base = false;
  // Whether a check may also name an https server on 127.0.0.1 (the end-to-end runs' stand-in).
  bool loopback_update_base = false;
};

// Set by QUORVA_UPDATE_PUBKEY: the verification key a start for automation checks releases of
// its loopback update server with.
inline constexpr const char* kUpdatePubkeyVariable = "QUORVA_UPDATE_PUBKEY";
// Set by QUORVA_DPKG_ROOT: the root a start for automation reads its package's file list in and
// installs a package into (a copy unpacked into a scratch root).
inline constexpr const char* kDpkgRootVariable = "QUORVA_DPKG_ROOT";

// Refuses a verified release whose signed trusted comment does not name `version` (as
// "version:") and the file of `download_url` (as "file:"), or whose version is not newer than
// `current`. Throws InstallError.
void check_signed_release(const std::string& trusted_comment, const std::string& version,
                          const std::string& download_url, const std::string& current);

// Found updates by normalised channel. The lock covers one put or one take, never network work.
class PendingUpdates {
 public:
  void put(const std::string& channel, FoundUpdate update);
  std::optional<FoundUpdate> take(const std::string& channel);
  bool contains(const std::string& channel);

 private:
  template <class F>
  auto locked(F&& f);
  std::mutex mutex_;
  bool poisoned_ = false;
  std::map<std::string, FoundUpdate> updates_;
};

// "stable", "beta" or "nightly" from any spelling with surrounding blanks and capitals.
std::string normalize_channel(const std::string& channel);

class ChannelUpdater {
 public:
  explicit ChannelUpdater(UpdaterConfig config = {}) : config_(std::move(config)) {}

  // `options`: {channel, baseUrl?}. Answers the check result object.
  shell::Json check(const shell::Json& options);
  // Answers {channel, installedVersion}.
  shell::Json install(const std::string& channel);

  PendingUpdates& pending() { return pending_; }
  const UpdaterConfig& config() const { return config_; }

 private:
  UpdaterConfig config_;
  PendingUpdates pending_;
};

// Creates the host's store of found updates. The self-update component's own plugin:updater
// commands are not offered: the web application uses the two channel commands only. A host
// started for automation also accepts a loopback update server and the key of
// kUpdatePubkeyVariable; no other start does.
void register_updater(shell::Host& host);
void register_updater(shell::Host& host, UpdaterConfig config);

// `options` is CheckOptions {channel, baseUrl?}; answers the update check result.
shell::Json check_update_for_channel(shell::Host& host, const shell::Json& options);
// Answers {channel, installedVersion}.
shell::Json install_update_for_channel(shell::Host& host, const std::string& channel);

}  // namespace quorva::updater
