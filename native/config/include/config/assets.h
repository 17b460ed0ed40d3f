// The built-in web assets: a read-only table from request path to brotli-compressed bytes,
// generated from the web build, and the rules by which a request path finds its answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorva::config {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-AbCd1234.js"
  const unsigned char* data;
  std::size_t size;      // compressed
  std::size_t raw_size;  // uncompressed
  // CSP sources of the page's own inline scripts (HTML pages only).
  std::span<const std::string_view> page_script_hashes;
};

// Same hash as the generator's: FNV-1a 64 seeded through the offset basis, then a final mix.
uint64_t asset_path_hash(std::string_view path, uint64_t seed);

class AssetTable {
 public:
  // `slots` has a power-of-two length; each holds an index into `assets` or -1.
  AssetTable(std::span<const EmbeddedAsset> assets, std::span<const int32_t> slots, uint64_t seed,
             std::span<const std::string_view> global_script_hashes);

  // Exact path lookup, one probe.
  const EmbeddedAsset* find(std::string_view path) const;
  std::span<const EmbeddedAsset> assets() const { return assets_; }
  // CSP sources of every script asset; added to the policy of every HTML page.
  std::span<const std::string_view> global_script_hashes() const { return global_; }

 private:
  std::span<const EmbeddedAsset> assets_;
  std::span<const int32_t> slots_;
  uint64_t seed_;
  std::span<const std::string_view> global_;
};

// Builds the slot array and seed for `assets` at run time (what the generator does at build time).
struct PerfectHash {
  std::vector<int32_t> slots;
  uint64_t seed = 0;
};
PerfectHash build_perfect_hash(std::span<const EmbeddedAsset> assets);

const AssetTable& builtin_assets();

// Content type by extension; HTML and scripts carry their charset.
std::string content_type_for(std::string_view path);

struct ServedAsset {
  const EmbeddedAsset* asset;
  std::string content_type;
  std::string body;  // uncompressed bytes
  bool html;
};

// The asset a request path answers: empty means the entry page; then the exact path, the path
// with ".html", the path with "/index.html", and last the entry page. Nothing only when the
// table has no entry page. Throws std::runtime_error on corrupt stored bytes.
std::optional<ServedAsset> resolve_asset(const AssetTable& table, std::string_view path);

// Throws std::runtime_error when the bytes are not a whole brotli stream of `raw_size` bytes.
std::string brotli_decompress(const unsigned char* data, std::size_t size, std::size_t raw_size);

}  // namespace quorva::config
