/*
 * Reads minisign key and signature files and verifies data against them with libsodium. The
 * MinisignKey readers turn text into a key id and a public key; verify_minisign checks the file's
 * signature, then the one over the trusted comment, and hands that comment back. trusted_field
 * picks values out of it but checks nothing itself, so it should be given only a comment that
 * verify_minisign returned. Malformed keys and signatures end in SignatureError.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "shell/files.h"

namespace quorva::updater {

namespace {

void init_sodium() {
  static std::once_flag once;
  static bool ok = false;
  // sodium_init answers 1 when the library was already set up, so only a negative result is a
  // failure. The outcome is kept: after a failure, later calls throw again without a retry.
  std::call_once(once, [] { ok = sodium_init() >= 0; });
  if (!ok) throw SignatureError("the signature library could not be initialised");
}

// The views point into `text`, which must outlive them. A final line break adds no empty line:
// "a\n" gives one line, "a\n\nb" gives three with an empty one in the middle.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
// The blank at the end belongs to the prefix. The signed text begins right after it, so dropping
// it here would make the comment's signature fail.
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::string decode_base64(std::string_view text, const char* what) {
  auto bytes = shell::decode_base64(text);
  if (!bytes) throw SignatureError(std::string(what) + " is not valid Base64");
  return std::move(*bytes);
}

std::string key_id_text(const std::array<unsigned char, 8>& id) {
  std::string out;
  char buf[3];
  // Runs from the last byte to the first, as the id is stored lowest byte first: 01 02 03 04 05 06
  // 07 08 prints as 0807060504030201.
  for (size_t i = id.size(); i-- > 0;) {
    std::snprintf(buf, sizeof buf, "%02X", id[i]);
    out += buf;
  }
  return out;
}

MinisignKey MinisignKey::from_file_text(std::string_view text) {
  for (std::string_view line : lines_of(text)) {
    // The first line that is neither empty nor an untrusted comment is taken as the key; lines
    // after it are not read.
    if (line.empty() || line.substr(0, kUntrusted.size()) == kUntrusted) continue;
    std::string raw = decode_base64(line, "the public key");
    // The 42 bytes are 2 of algorithm, 8 of key id and 32 of public key.
    if (raw.size() != 42 || raw.compare(0, 2, "Ed") != 0)
      throw SignatureError("the public key is not a minisign Ed25519 key");
    MinisignKey key;
    std::copy(raw.begin() + 2, raw.begin() + 10, key.key_id.begin());
    std::copy(raw.begin() + 10, raw.end(), key.public_key.begin());
    return key;
  }
  throw SignatureError("the public key file holds no key");
}

MinisignKey MinisignKey::from_base64_file(std::string_view base64) {
  return from_file_text(decode_base64(base64, "the public key file"));
}

std::optional<std::string> trusted_field(std::string_view comment, std::string_view name) {
  size_t at = 0;
  while (at < comment.size()) {
    size_t end = comment.find_first_of("\t ", at);
    if (end == std::string_view::npos) end = comment.size();
    std::string_view field = comment.substr(at, end - at);
    // In "version:1.2.0 file:app.deb" the name "version" gives "1.2.0". The size test comes first
    // to keep the colon's index in range. The first match wins, and a bare "version:" gives an
    // empty value, not nothing.
    if (field.size() > name.size() && field.substr(0, name.size()) == name && field[name.size()] == ':')
      return std::string(field.substr(name.size() + 1));
    at = end + 1;
  }
  return std::nullopt;
}

std::string verify_minisign(const MinisignKey& key, std::string_view signature_file, std::string_view data) {
  init_sodium();
  auto lines = lines_of(signature_file);
  if (lines.size() < 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted)
    throw SignatureError("the signature file is incomplete");
  std::string sig = decode_base64(lines[1], "the signature");
  // The 74 bytes are 2 of algorithm, 8 of key id and 64 of signature, which therefore starts at
  // offset 10.
  if (sig.size() != 74) throw SignatureError("the signature has the wrong length");
  std::string alg = sig.substr(0, 2);
  if (alg != "Ed" && alg != "ED") throw SignatureError("unsupported signature algorithm");
  std::array<unsigned char, 8> id;
  std::copy(sig.begin() + 2, sig.begin() + 10, id.begin());
  // Comparing ids only gives a clearer message for a wrong key; the proof comes from the signature
  // checks below.
  if (id != key.key_id)
    throw SignatureError("the update is signed with key " + key_id_text(id) +
                         ", not with the verification key " + key_id_text(key.key_id));
  const auto* signature = reinterpret_cast<const unsigned char*>(sig.data() + 10);

  int rc;
  if (alg == "ED") {
    // The maximum is 64 bytes, the full BLAKE2b-512 length that "ED" signs. The null key below
    // makes the hash unkeyed.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    rc = crypto_sign_verify_detached(signature, hash, sizeof hash, key.public_key.data());
  } else {
    rc = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), key.public_key.data());
  }
  if (rc != 0) throw SignatureError("the signature does not match the downloaded file");

  std::string global = decode_base64(lines[3], "the trusted comment's signature");
  if (global.size() != crypto_sign_BYTES)
    throw SignatureError("the trusted comment's signature has the wrong length");
  // The second signature covers the 64 raw signature bytes followed by the comment without its
  // prefix. That ties the comment to this one file signature, so a comment moved over from another
  // release fails.
  std::string signed_comment(sig.data() + 10, 64);
  signed_comment += lines[2].substr(kTrusted.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.public_key.data()) != 0)
    throw SignatureError("the trusted comment of the signature is not signed by the verification key");
  return std::string(lines[2].substr(kTrusted.size()));
}

}  // namespace quorva::updater
