/*
 * Turns a request path into a content type and uncompressed bytes. resolve_asset tries candidate
 * paths through AssetTable::find, which hashes a path with the table's seed and probes a single
 * slot; the hit is decompressed anew on each call. build_perfect_hash produces slots and a seed
 * for such a table, so both sides must keep the same hash and mask.
 */
#include "config/assets.h"

#include <brotli/decode.h>

#include <stdexcept>

namespace quorva::config {

uint64_t asset_path_hash(std::string_view path, uint64_t seed) {
  uint64_t h = 0xcbf29ce484222325ull ^ seed;
  for (unsigned char c : path) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

AssetTable::AssetTable(std::span<const EmbeddedAsset> assets, std::span<const int32_t> slots, uint64_t seed,
                       std::span<const std::string_view> global_script_hashes)
    : assets_(assets), slots_(slots), seed_(seed), global_(global_script_hashes) {}

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  if (slots_.empty()) return nullptr;
  // The mask stands in for a modulo only because the slot count is a power of two: with 8 slots, a
  // hash ending in binary 1101 lands in slot 5.
  int32_t i = slots_[asset_path_hash(path, seed_) & (slots_.size() - 1)];
  if (i < 0 || static_cast<std::size_t>(i) >= assets_.size()) return nullptr;
  const EmbeddedAsset& a = assets_[static_cast<std::size_t>(i)];
  // An unknown path can land on an occupied slot, so the stored path decides.
  return a.path == path ? &a : nullptr;
}

// Tries seeds from 0 until no two assets share a slot. Paths must be distinct, since equal ones
// collide under every seed. Five assets start with 16 slots, the first power of two not below 10.
PerfectHash build_perfect_hash(std::span<const EmbeddedAsset> assets) {
  std::size_t n = 1;
  while (n < assets.size() * 2) n *= 2;
  PerfectHash ph;
  for (;; ++ph.seed) {
    ph.slots.assign(n, -1);
    bool ok = true;
    for (std::size_t i = 0; i < assets.size() && ok; ++i) {
      auto& slot = ph.slots[asset_path_hash(assets[i].path, ph.seed) & (n - 1)];
      if (slot != -1) ok = false;
      slot = static_cast<int32_t>(i);
    }
    if (ok) return ph;
    if ((ph.seed + 1) % 4096 == 0) n *= 2;
  }
}

std::string content_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension.
  std::string_view ext = (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
                             ? std::string_view()
                             : path.substr(dot);
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".json") return "application/json";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".wasm") return "application/wasm";
  return "application/octet-stream";
}

std::string brotli_decompress(const unsigned char* data, std::size_t size, std::size_t raw_size) {
  std::string out(raw_size, '\0');
  std::size_t decoded = raw_size;
  auto result = BrotliDecoderDecompress(size, data, &decoded, reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != raw_size) {
    throw std::runtime_error("decompressing a built-in asset: corrupt data");
  }
  return out;
}

std::optional<ServedAsset> resolve_asset(const AssetTable& table, std::string_view path) {
  const EmbeddedAsset* hit = nullptr;
  if (path.empty()) {
    hit = table.find("/index.html");
  } else {
    hit = table.find(path);
    if (!hit) hit = table.find(std::string(path) + ".html");
    if (!hit) {
      std::string dir(path);
      // Makes "/docs/" and "/docs" both look for "/docs/index.html".
      if (!dir.empty() && dir.back() == '/') dir.pop_back();
      hit = table.find(dir + "/index.html");
    }
    if (!hit) hit = table.find("/index.html");
  }
  if (!hit) return std::nullopt;
  ServedAsset served{hit, content_type_for(hit->path), brotli_decompress(hit->data, hit->size, hit->raw_size),
                     hit->path.ends_with(".html")};
  return served;
}

}  // namespace quorva::config
