/*
 * Checks how a request path is turned into an asset and its decompressed body, on small tables
 * made at run time and on the built-in one. The fixture compresses each text, keeps the bytes
 * alive and hashes the paths once they are all added; resolve_asset then works on the finished
 * table, so add() has to come before build().
 */
#include "config/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>

using namespace quorva::config;

namespace {

// A small table built the way the generator builds the real one.
struct Fixture {
  // A deque, because push_back leaves the earlier strings where they are: the assets point into
  // them, and a growing vector would move short texts, which live inside the string object itself.
  std::deque<std::string> blobs;
  std::vector<EmbeddedAsset> assets;
  PerfectHash hash;
  std::optional<AssetTable> table;

  void add(std::string_view path, const std::string& text) {
    // `size` goes in as the room available and comes back as the encoded length, to which the
    // buffer is then cut.
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &size,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    // Stored first and pointed to afterwards: the bytes of a short string change address when it
    // is moved out of `out`.
    blobs.push_back(std::move(out));
    assets.push_back(
        {path, reinterpret_cast<const unsigned char*>(blobs.back().data()), size, text.size(), {}});
  }
  const AssetTable& build() {
    hash = build_perfect_hash(assets);
    table.emplace(assets, hash.slots, hash.seed, std::span<const std::string_view>{});
    return *table;
  }
};

// The exact path wins, then the path with ".html", then its folder's index.html, and last the
// entry page. So "/about" gives "/about.html", while "/assets/INDEX-AbCd12_-.js" gets the entry
// page because case counts.
TEST(AssetResolution, FollowsTheLookupOrder) {
  Fixture f;
  f.add("/index.html", "<!doctype html>entry");
  f.add("/assets/index-AbCd12_-.js", "console.log(1)");
  f.add("/assets/index-Xy.css", "body{}");
  f.add("/about.html", "about");
  f.add("/docs/index.html", "docs");
  const AssetTable& t = f.build();

  struct Case {
    std::string request;
    std::string path;
    std::string body;
    std::string type;
  } cases[] = {
      {"", "/index.html", "<!doctype html>entry", "text/html; charset=utf-8"},
      {"/", "/index.html", "<!doctype html>entry", "text/html; charset=utf-8"},
      {"/index.html", "/index.html", "<!doctype html>entry", "text/html; charset=utf-8"},
      {"/assets/index-AbCd12_-.js", "/assets/index-AbCd12_-.js", "console.log(1)",
       "text/javascript; charset=utf-8"},
      {"/assets/index-Xy.css", "/assets/index-Xy.css", "body{}", "text/css; charset=utf-8"},
      {"/about", "/about.html", "about", "text/html; charset=utf-8"},
      {"/docs", "/docs/index.html", "docs", "text/html; charset=utf-8"},
      {"/docs/", "/docs/index.html", "docs", "text/html; charset=utf-8"},
      // Not in the table: the entry page answers (application routes, the page icon).
      {"/favicon.svg", "/index.html", "<!doctype html>entry", "text/html; charset=utf-8"},
      {"/operations/42", "/index.html", "<!doctype html>entry", "text/html; charset=utf-8"},
      {"/assets/INDEX-AbCd12_-.js", "/index.html", "<!doctype html>entry", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto served = resolve_asset(t, c.request);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->asset->path, c.path);
    EXPECT_EQ(served->body, c.body);
    EXPECT_EQ(served->content_type, c.type);
    // The flag follows the asset served, not the request: "/operations/42" is answered with HTML.
    EXPECT_EQ(served->html, c.path.ends_with(".html"));
  }
}

TEST(AssetResolution, WithoutAnEntryPageAnUnknownPathFindsNothing) {
  Fixture f;
  f.add("/assets/a.js", "1");
  const AssetTable& t = f.build();
  EXPECT_FALSE(resolve_asset(t, "/nope"));
  EXPECT_TRUE(resolve_asset(t, "/assets/a.js"));
}

TEST(AssetResolution, CorruptStoredBytesFail) {
  static const unsigned char junk[] = {0xde, 0xad, 0xbe, 0xef};
  // The hash and the table take these bytes unread; the failure comes only when "/" leads to this
  // asset and it is decompressed.
  EmbeddedAsset a{"/index.html", junk, sizeof junk, 10, {}};
  std::vector<EmbeddedAsset> assets{a};
  auto ph = build_perfect_hash(assets);
  AssetTable t(assets, ph.slots, ph.seed, {});
  EXPECT_THROW(resolve_asset(t, "/"), std::runtime_error);
}

TEST(AssetResolution, ContentTypesByExtension) {
  EXPECT_EQ(content_type_for("/a/b.svg"), "image/svg+xml");
  // The dot belongs to the folder "a.b", so it starts no extension.
  EXPECT_EQ(content_type_for("/a.b/c"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/noext"), "application/octet-stream");
}

// The generated table agrees with the run-time hash and holds what the build produced.
TEST(BuiltinAssets, EveryAssetIsFoundAndDecompresses) {
  const AssetTable& t = builtin_assets();
  ASSERT_NE(t.find("/index.html"), nullptr);
  std::size_t scripts = 0;
  for (const auto& a : t.assets()) {
    SCOPED_TRACE(std::string(a.path));
    // Compares addresses, so a slot leading to another asset, or a path listed twice, fails.
    EXPECT_EQ(t.find(a.path), &a);
    EXPECT_EQ(brotli_decompress(a.data, a.size, a.raw_size).size(), a.raw_size);
    if (a.path.ends_with(".js")) ++scripts;
  }
  EXPECT_EQ(t.global_script_hashes().size(), scripts);
  for (auto h : t.global_script_hashes()) {
    // 53 is two quotes, the 7 characters of "sha256-" and 44 of base64 for a 32-byte digest.
    EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("'") && h.size() == 53) << h;
  }
}

}  // namespace
