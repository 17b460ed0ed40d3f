// Checks minisign signatures (Ed25519; "ED" signs the BLAKE2b-512 hash of the file, legacy "Ed"
// the file itself) against a public key, including the signed trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorva::updater {

class SignatureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};

  // `text`: a public key file as written by minisign.
  static MinisignKey from_file_text(std::string_view text);
  // `base64`: the Base64 text of such a file, one line (how the build carries it).
  static MinisignKey from_base64_file(std::string_view base64);
};

// Hex key id in the form minisign prints it.
std::string key_id_text(const std::array<unsigned char, 8>& id);

// `signature_file`: the text of a .minisig file. Throws SignatureError unless `data` verifies;
// answers the trusted comment, whose signature was checked too.
std::string verify_minisign(const MinisignKey& key, std::string_view signature_file, std::string_view data);

// The value of `name:` among the trusted comment's fields (separated by tabs or spaces), or
// nothing.
std::optional<std::string> trusted_field(std::string_view trusted_comment, std::string_view name);

// Standard Base64 with line breaks and blanks ignored; throws SignatureError naming `what`.
std::string decode_base64(std::string_view text, const char* what);

}  // namespace quorva::updater
