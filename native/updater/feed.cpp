/*
 * Reads a release manifest into a FoundUpdate, and builds the platform keys and endpoint addresses
 * for finding one. Bad input of any kind ends in a FeedError, while an empty optional means only
 * that the release is not newer. The functions share no state and do no network access.
 */
#include "updater/feed.h"

#include <nlohmann/json.hpp>

#include "url/url.h"

namespace quorva::updater {

namespace {

using nlohmann::json;

// A text field, nothing when absent or null.
std::optional<std::string> text_field(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  // A wrong type is an error and not the same as absent, so a number as version does not fall back
  // to name.
  if (!it->is_string())
    throw FeedError(std::string("the `") + key + "` field of the updater response is not a text");
  return it->get<std::string>();
}

// An empty text counts as not set, unlike in text_field, which returns it as it is.
std::string required(const json& object, const char* key) {
  auto value = text_field(object, key);
  if (!value || value->empty())
    throw FeedError(std::string("the `") + key + "` field was not set on the updater response");
  return *value;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the pattern cannot
  // loop forever.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

std::vector<std::string> target_keys(const std::string& os, const std::string& arch,
                                     const std::string& package_type) {
  // The most specific key comes first, because the manifest reader takes the first match: linux,
  // x86_64 and appimage give linux-x86_64-appimage, then linux-x86_64.
  std::vector<std::string> keys;
  if (!package_type.empty()) keys.push_back(os + "-" + arch + "-" + package_type);
  keys.push_back(os + "-" + arch);
  return keys;
}

std::string fill_endpoint(std::string endpoint, const std::string& target, const std::string& arch,
                          const std::string& version) {
  endpoint = replace_all(std::move(endpoint), "{{target}}", target);
  endpoint = replace_all(std::move(endpoint), "{{arch}}", arch);
  return replace_all(std::move(endpoint), "{{current_version}}", version);
}

std::optional<FoundUpdate> read_release_manifest(const std::string& body, const SemVer& current,
                                                 const std::vector<std::string>& keys) {
  json manifest;
  try {
    manifest = json::parse(body);
  } catch (const json::exception& e) {
    throw FeedError(std::string("the updater response is not valid JSON: ") + e.what());
  }
  if (!manifest.is_object()) throw FeedError("the updater response is not a JSON object");

  FoundUpdate update;
  auto version = text_field(manifest, "version");
  // The name is used only when version is absent or null. An empty version stays and fails to
  // parse below.
  if (!version) version = text_field(manifest, "name");
  if (!version) throw FeedError("the `version` field was not set on the updater response");
  auto release = SemVer::parse(*version);
  if (!release) throw FeedError("the release version `" + *version + "` is not a semantic version");
  update.version = *version;
  update.notes = text_field(manifest, "notes");
  if (auto date = text_field(manifest, "pub_date")) {
    update.pub_date = format_release_date(*date);
    if (!update.pub_date) throw FeedError("the release date `" + *date + "` is not an RFC 3339 date");
  }
  // Version, notes and date are checked before this point, so a bad date fails even for an old
  // release. The platform entry and url are not looked at for one.
  if (compare(*release, current) <= 0) return std::nullopt;

  // Without a platforms object the manifest itself carries url and signature. The pointer refers
  // into manifest, which must outlive its use.
  const json* entry = &manifest;
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end() && !platforms->is_null()) {
    if (!platforms->is_object())
      throw FeedError("the `platforms` field of the updater response is not an object");
    entry = nullptr;
    for (const auto& key : keys) {
      if (auto it = platforms->find(key); it != platforms->end()) {
        entry = &*it;
        break;
      }
    }
    if (!entry) {
      if (keys.size() == 1)
        throw FeedError("the platform `" + keys[0] + "` was not found in the response `platforms` object");
      std::string list;
      for (const auto& key : keys) list += (list.empty() ? "" : ", ") + key;
      throw FeedError("None of the fallback platforms `" + list +
                      "` were found in the response `platforms` object");
    }
    if (!entry->is_object()) throw FeedError("the platform entry of the updater response is not an object");
  }
  std::string url = required(*entry, "url");
  update.signature = required(*entry, "signature");
  try {
    // Keeps the serialised form, not the text of the feed, so later users get a normalised
    // address.
    update.download_url = shell::parse_url(url).href;
  } catch (const shell::UrlError& e) {
    throw FeedError("the `url` field of the updater response is not a URL: " + std::string(e.what()));
  }
  return update;
}

}  // namespace quorva::updater
