// Check and install against a loopback HTTPS update server with a throw-away CA.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "updater/fixture.h"
#include "updater/minisign.h"
#include "updater/updater.h"

using namespace quorva::updater;
using namespace quorva::updater::testing;
using quorva::shell::Json;

namespace {

// The runtime's mount holds AppRun; the folder of this test executable stands for the mount.
inline std::string appdir_of_this_executable() {
  // The link is resolved to the real path of the running binary, so the result does not depend on
  // the working directory.
  const std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  // AppRun is written only when missing and stays there, so later runs find it already in place.
  if (!std::filesystem::exists(dir / "AppRun")) std::ofstream(dir / "AppRun") << "#!/bin/sh\n";
  return dir.string();
}

// The path consists of channel, system and current version. The 1.0.3 here must match
// current_version in config(), or the published route is not the one the updater asks for.
constexpr const char* kFeed = "/beta/linux-x86_64/1.0.3/latest.json";

// Turns an exception into its text so that a test can compare it. An empty result means that f
// returned normally; something thrown that is not a std::exception passes through.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Splits the setup by cost and by need for isolation. The CA and both key pairs are made once for
// the suite because each takes external commands, while every test gets its own folder, server
// process and installed file. Trust and proxy settings live in the process environment, so a test
// that changes them has to put them back for the next one.
struct UpdaterServerTest : ::testing::Test {
  static inline TempDir* shared = nullptr;
  static inline TestCa* ca = nullptr;
  static inline SigningKey* key = nullptr;
  static inline SigningKey* other_key = nullptr;

  static void SetUpTestSuite() {
    shared = new TempDir;
    ca = new TestCa(shared->path);
    key = new SigningKey(shared->path, "release");
    other_key = new SigningKey(shared->path, "stranger");
    // Makes the throw-away CA the trusted root for the whole suite; without it the checks would
    // fail on the server's certificate.
    setenv("SSL_CERT_FILE", ca->ca.c_str(), 1);
    unsetenv("SSL_CERT_DIR");
    // Proxy settings inherited from the machine running the tests could redirect the loopback
    // requests or alter the tunnel counts.
    for (const char* proxy : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      unsetenv(proxy);
  }
  static void TearDownTestSuite() {
    delete other_key;
    delete key;
    delete ca;
    // The folder goes last because deleting it erases the files that the other objects name.
    delete shared;
  }

  // Declaration order matters: the server writes its files into work.path when constructed, and
  // since members are destroyed in reverse, it stops before the folder is removed.
  TempDir work;
  LoopbackServer server{*ca, work.path};
  fs::path appimage = work.path / "app" / "Quorva.AppImage";

  void SetUp() override {
    fs::create_directory(work.path / "app");
    write_file(appimage, "old build");
    // The installed file starts out executable, which lets a test check that its replacement can
    // be run too.
    chmod(appimage.c_str(), 0755);
    setenv("APPIMAGE", appimage.c_str(), 1);
    // As the AppImage runtime sets it: the mount this executable runs from.
    setenv("APPDIR", appdir_of_this_executable().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("APPIMAGE");
    unsetenv("APPDIR");
  }

  // Builds a fresh configuration on each call, so a test can change one field without touching
  // others. It needs the running server, whose port is part of update_base.
  UpdaterConfig config() const {
    UpdaterConfig c;
    c.update_base = server.base();
    c.pubkey = key->config_text();
    c.current_version = "1.0.3";
    c.self_update = true;
    c.dpkg_list_file.clear();
    c.feed_limits = {5, 10, 2, 1 << 20};
    c.download_limits = {5, 10, 2, 1 << 20};
    c.any_update_base = true;
    return c;
  }

  // A payload file to publish, with its name in the work folder.
  fs::path payload(const std::string& name, const std::string& contents) const {
    fs::path file = work.path / name;
    write_file(file, contents);
    return file;
  }

  // Publishes one release on the beta feed: its manifest and its download.
  void publish(const std::string& version, const fs::path& file, const std::string& signature_file,
               const std::string& download_url = "") const {
    // The signature field carries the whole .minisig text in Base64, not just its signature line.
    // The fraction and offset in pub_date exercise the date conversion that the first test
    // compares.
    Json manifest = {{"version", version},
                     {"notes", "Fixes"},
                     {"pub_date", "2026-12-01T08:30:00.5+03:00"},
                     {"platforms",
                      {{"linux-x86_64-appimage",
                        {{"url", download_url.empty() ? server.base() + "/dl/Quorva.AppImage" : download_url},
                         {"signature", base64(signature_file)}}}}}};
    // Replaces all earlier routes. The local download route is served even when download_url
    // points the manifest somewhere else.
    server.set_routes(
        {{kFeed, {{"body", manifest.dump()}}}, {"/dl/Quorva.AppImage", {{"bodyFile", file.string()}}}});
  }
};

// Covers the full path through the host: check, install, then a second install that must find
// nothing. The server's log afterwards shows what was really sent.
TEST_F(UpdaterServerTest, FindsAnUpdateAndInstallsItThroughTheHostCommands) {
  quorva::shell::CommandRouter router{std::make_shared<quorva::shell::TaskPool>(1)};
  quorva::shell::Host host{router, {}, true};
  register_updater(host, config());
  fs::path file = payload("release.AppImage", "new build 1.0.4");
  publish("1.0.4", file, key->sign(file));

  // The blanks and capital in " Beta " and the three trailing slashes must disappear: the reply
  // says "beta" and the logged request path equals kFeed.
  Json result = check_update_for_channel(host, {{"channel", " Beta "}, {"baseUrl", server.base() + "///"}});
  // Comparing the dumped text also fixes the order of the fields. The date
  // "2026-12-01T08:30:00.5+03:00" is expected as "2026-12-01 8:30:00.5 +03:00:00", with no leading
  // zero on the hour and with seconds in the offset.
  EXPECT_EQ(result.dump(),
            R"({"channel":"beta","available":true,"currentVersion":"1.0.3","latestVersion":"1.0.4",)"
            R"("notes":"Fixes","pubDate":"2026-12-01 8:30:00.5 +03:00:00","downloadUrl":")" +
                server.base() + R"(/dl/Quorva.AppImage"})");
  // "BETA" has to reach the entry stored by the check for " Beta ", so install normalises the
  // channel as well.
  EXPECT_EQ(install_update_for_channel(host, "BETA").dump(),
            R"({"channel":"beta","installedVersion":"1.0.4"})");
  EXPECT_EQ(read_file(appimage), "new build 1.0.4");
  struct stat st;
  ASSERT_EQ(stat(appimage.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  // The successful install consumed the entry, so a repeat needs a new check.
  EXPECT_EQ(failure([&] { install_update_for_channel(host, "beta"); }),
            "no pending update — call check_update_for_channel first");

  auto requests = server.requests();
  // One request for the feed and one for the download; the refused second install added none.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["url"], kFeed);
  EXPECT_EQ(requests[0]["headers"]["user-agent"], "quorva-updater/1.0.3 (linux; x86_64)");
  EXPECT_EQ(requests[0]["headers"]["accept"], "application/json");
  EXPECT_EQ(requests[1]["url"], "/dl/Quorva.AppImage");
  EXPECT_EQ(requests[1]["headers"]["user-agent"], "quorva-updater/1.0.3 (linux; x86_64)");
  EXPECT_EQ(requests[1]["headers"]["accept"], "application/octet-stream");
}

TEST_F(UpdaterServerTest, AnswersEachKindOfFeedReply) {
  // The reply when there is no update still has all its fields, with null for those that describe
  // a release.
  const std::string nothing =
      R"({"channel":"beta","available":false,"currentVersion":"1.0.3","latestVersion":null,"notes":null,)"
      R"("pubDate":null,"downloadUrl":null})";
  // One feed answer and the start of the outcome it must produce, which is either reply JSON or an
  // error message.
  struct Case {
    std::string name;
    Json route;  // null: no route, the server answers 404
    std::string expect;
  } cases[] = {
      {"no content", {{"status", 204}}, nothing},
      {"server error",
       {{"status", 500}, {"body", "oops"}},
       "update check failed: update endpoint did not respond with a successful status code"},
      {"not found", nullptr,
       "update check failed: update endpoint did not respond with a successful status code"},
      {"not newer",
       {{"body", R"({"version": "1.0.3", "url": "https://x/q", "signature": "c2ln"})"}},
       nothing},
      {"no entry for this system",
       {{"body", R"({"version": "1.0.4", "platforms": {"darwin-aarch64": {}}})"}},
       "update check failed: None of the fallback platforms `linux-x86_64-appimage, linux-x86_64` were found "
       "in "
       "the response `platforms` object"},
      {"no signature",
       {{"body", R"({"version": "1.0.4", "url": "https://x/q"})"}},
       "update check failed: the `signature` field was not set on the updater response"},
      {"not JSON", {{"body", "<html>"}}, "update check failed: the updater response is not valid JSON"},
  };
  // The same updater serves all cases, so an entry wrongly stored by one of them would also show
  // up in those after it.
  ChannelUpdater updater(config());
  for (const auto& c : cases) {
    // A null route becomes an empty table, which leaves the server with nothing to offer at kFeed.
    server.set_routes(c.route.is_null() ? Json::object() : Json{{kFeed, c.route}});
    std::string got;
    try {
      // A reply and an error message end up in the same string, so one comparison handles both
      // kinds of case.
      got = updater.check({{"channel", "beta"}}).dump();
    } catch (const std::exception& e) {
      got = e.what();
    }
    // Only the beginning is compared, which leaves room for further detail after the expected
    // text.
    EXPECT_EQ(got.substr(0, c.expect.size()), c.expect) << c.name;
    EXPECT_FALSE(updater.pending().contains("beta")) << c.name;
  }
}

// A found update must survive both a later check that finds nothing and one that fails; only
// taking it for an install uses it up.
TEST_F(UpdaterServerTest, KeepsAFoundUpdateWhenALaterCheckFindsNothing) {
  ChannelUpdater updater(config());
  fs::path file = payload("release.AppImage", "new build 1.0.4");
  publish("1.0.4", file, key->sign(file));
  EXPECT_TRUE(updater.check({{"channel", "beta"}})["available"]);
  // This also removes the download route, which is why the release is published again before the
  // install.
  server.set_routes({{kFeed, {{"status", 204}}}});
  EXPECT_FALSE(updater.check({{"channel", "beta"}})["available"]);
  server.set_routes({{kFeed, {{"status", 503}}}});
  EXPECT_NE(failure([&] { updater.check({{"channel", "beta"}}); }), "");
  EXPECT_TRUE(updater.pending().contains("beta"));
  EXPECT_FALSE(updater.pending().contains("nightly"));

  publish("1.0.4", file, key->sign(file));
  // Entries are kept per channel: asking for nightly fails and leaves the beta entry for the next
  // call.
  EXPECT_EQ(failure([&] { updater.install("nightly"); }),
            "no pending update — call check_update_for_channel first");
  EXPECT_EQ(updater.install("beta")["installedVersion"], "1.0.4");
  EXPECT_EQ(read_file(appimage), "new build 1.0.4");
}

// An explicit baseUrl is held to https, while a blank or null one falls back to the configured
// base.
TEST_F(UpdaterServerTest, ChoosesTheBaseAndRefusesPlainHttp) {
  ChannelUpdater updater(config());
  server.set_routes(
      {{kFeed, {{"status", 204}}}, {"/nightly/linux-x86_64/1.0.3/latest.json", {{"status", 204}}}});
  // The address uses the server's live port, so the refusal cannot be put down to a closed one;
  // the exact message and the empty log show that the scheme was the reason.
  std::string http = "http://127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(failure([&] {
              updater.check({{"channel", "beta"}, {"baseUrl", http}});
            }),
            "update check failed: insecure transport protocol: only https is allowed, got 'http'");
  EXPECT_TRUE(server.requests().empty());

  // Blank or absent: the built-in server.
  EXPECT_FALSE(updater.check({{"channel", "beta"}, {"baseUrl", " \t "}})["available"]);
  EXPECT_FALSE(updater.check({{"channel", "nightly"}, {"baseUrl", nullptr}})["available"]);
  // The refused attempt left no trace, so the log holds just the two fallback checks in the order
  // they were made.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["url"], kFeed);
  EXPECT_EQ(requests[1]["url"], "/nightly/linux-x86_64/1.0.3/latest.json");
}

// Walks one updater through a stalled reply, a missing root, and a root supplied as a folder. The
// trust variables change between checks on the same object, so the test expects them to be
// honoured at the time of each check.
TEST_F(UpdaterServerTest, TrustsOnlyTheConfiguredRootsAndGivesUpOnAStalledServer) {
  ChannelUpdater updater(config());
  server.set_routes({{kFeed, {{"stall", true}}}});
  auto start = std::chrono::steady_clock::now();
  std::string stalled = failure([&] { updater.check({{"channel", "beta"}}); });
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(stalled.rfind("update check failed: request failed: ", 0), 0u) << stalled;
  // The check has to give up by itself; eight seconds is the upper bound for the whole call.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));

  // Without SSL_CERT_FILE the system's roots apply, and they do not know the test CA.
  server.set_routes({{kFeed, {{"status", 204}}}});
  unsetenv("SSL_CERT_FILE");
  std::string untrusted = failure([&] { updater.check({{"channel", "beta"}}); });
  // Restored right after the call, because the variable belongs to the process and the tests that
  // follow rely on it.
  setenv("SSL_CERT_FILE", ca->ca.c_str(), 1);
  EXPECT_NE(untrusted.find("certificate"), std::string::npos) << untrusted;
  // A folder of hashed certificates serves as well.
  unsetenv("SSL_CERT_FILE");
  fs::create_directory(work.path / "certs");
  fs::copy_file(ca->ca, work.path / "certs" / "ca.pem");
  // OpenSSL looks up certificates in such a folder by names derived from the subject hash, so a
  // plain ca.pem would not be found until rehash has made those links.
  run("openssl rehash " + (work.path / "certs").string());
  setenv("SSL_CERT_DIR", (work.path / "certs").c_str(), 1);
  std::string by_dir = failure([&] { updater.check({{"channel", "beta"}}); });
  unsetenv("SSL_CERT_DIR");
  setenv("SSL_CERT_FILE", ca->ca.c_str(), 1);
  EXPECT_EQ(by_dir, "");
}

// Runs an install that hangs in its download and meanwhile uses the same updater from the main
// thread. If the store stayed locked during the download, the second install and the check would
// have to wait for the first to end.
TEST_F(UpdaterServerTest, HoldsTheStoreOnlyToPutOrTakeNotDuringADownload) {
  ChannelUpdater updater(config());
  fs::path file = payload("release.AppImage", "new build");
  publish("1.0.4", file, key->sign(file));
  ASSERT_TRUE(updater.check({{"channel", "beta"}})["available"]);
  // The feed now offers 1.0.5 at once while the download stalls, so a check can finish during the
  // install of 1.0.4. This second release is only found, never installed.
  Json routes = {{kFeed,
                  {{"body", R"({"version": "1.0.5", "url": ")" + server.base() +
                                R"(/dl/Quorva.AppImage", "signature": "c2ln"})"}}},
                 {"/dl/Quorva.AppImage", {{"stall", true}}}};
  server.set_routes(routes);

  std::string first;
  std::thread installing([&] { first = failure([&] { updater.install("beta"); }); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The first check accounts for one request, so a second in the log means the download has begun.
  // The deadline keeps a failed start from looping forever.
  while (server.requests().size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The first install has taken the entry and is downloading.
  EXPECT_EQ(failure([&] { updater.install("beta"); }),
            "no pending update — call check_update_for_channel first");
  // Stores a newer entry under the channel whose older entry the other thread has already taken.
  EXPECT_EQ(updater.check({{"channel", "beta"}})["latestVersion"], "1.0.5");
  // The thread writes first without a lock, so it may be read only after the join.
  installing.join();
  EXPECT_EQ(first.rfind("update install failed: request failed: ", 0), 0u) << first;
  // The entry here is the 1.0.5 one; the failure of the older install must not remove it.
  EXPECT_TRUE(updater.pending().contains("beta"));
  EXPECT_EQ(read_file(appimage), "old build");
}

TEST_F(UpdaterServerTest, GoesThroughTheProxyOfTheEnvironmentUnlessExcluded) {
  ChannelUpdater updater(config());
  server.set_routes({{kFeed, {{"status", 204}}}});
  // Counts logged requests that carry a "proxy" member. The log grows through the whole test, so
  // each case compares the count before and after.
  auto tunnels = [&] {
    size_t n = 0;
    for (const auto& r : server.requests())
      if (r.contains("proxy")) ++n;
    return n;
  };
  // One variable to set, an optional exclusion list, and the number of tunnels the check should
  // open; a null no_proxy leaves NO_PROXY unset.
  struct Case {
    const char* variable;
    const char* no_proxy;
    size_t tunnels;
  } cases[] = {{"HTTPS_PROXY", nullptr, 1},
               {"https_proxy", nullptr, 1},
               {"ALL_PROXY", nullptr, 1},
               {"HTTPS_PROXY", "127.0.0.1", 0},
               {"https_proxy", "localhost,127.0.0.1", 0}};
  for (const auto& c : cases) {
    size_t before = tunnels();
    setenv(c.variable, server.proxy().c_str(), 1);
    if (c.no_proxy) setenv("NO_PROXY", c.no_proxy, 1);
    // The check succeeds with or without the proxy, so only the tunnel count tells which way it
    // went.
    std::string got = failure([&] { updater.check({{"channel", "beta"}}); });
    // Both variables are cleared before the expectations so that the next case starts without
    // them.
    unsetenv(c.variable);
    unsetenv("NO_PROXY");
    EXPECT_EQ(got, "") << c.variable;
    EXPECT_EQ(tunnels() - before, c.tunnels) << c.variable << " " << (c.no_proxy ? c.no_proxy : "");
  }
}

// The minisig text with its key id replaced by `id` (bytes 2..10 of the signature line).
std::string with_key_id(const std::string& minisig, const std::string& id) {
  std::istringstream in(minisig);
  std::string untrusted, sig, rest, line;
  std::getline(in, untrusted);
  std::getline(in, sig);
  while (std::getline(in, line)) rest += line + "\n";
  std::string raw = decode_base64(sig, "signature");
  // The id must be exactly 8 bytes to keep the layout of the 2 algorithm bytes before it and the
  // signature after it.
  raw.replace(2, 8, id);
  // The trusted comment and its own signature are passed on unchanged, so only the claimed key
  // differs from what the signer produced.
  return untrusted + "\n" + base64(raw) + "\n" + rest;
}

TEST_F(UpdaterServerTest, InstallsOnlyWhatVerifiesAndLeavesTheOldFileOtherwise) {
  // The key text follows the first newline of the public key file. Decoded, it starts with 2
  // algorithm bytes, and the next 8 are the key id.
  const std::string our_id =
      decode_base64(read_file(key->pub).substr(read_file(key->pub).find('\n') + 1), "key").substr(2, 8);
  // Each case signs or damages a release in its own way and names the start of the error it must
  // cause. An empty download_url means the default route, one starting with a slash is a path on
  // the test server, and anything else is used as it is.
  struct Case {
    std::string name;
    std::function<std::string(const fs::path& file)> sign;  // may change the file after signing
    std::string download_url;
    std::string error;  // empty: installs
  } cases[] = {
      {"prehashed", [](const fs::path& f) { return key->sign(f); }, "", ""},
      {"legacy", [](const fs::path& f) { return key->sign(f, true); }, "", ""},
      {"file changed by one byte",
       [](const fs::path& f) {
         // Signing comes first, so the signature belongs to the contents before the change.
         std::string sig = key->sign(f);
         std::string data = read_file(f);
         // Flips the lowest bit of the fourth byte: in "new build 3" the space (0x20) becomes "!"
         // (0x21), while the length stays the same.
         data[3] ^= 1;
         write_file(f, data);
         return sig;
       },
       "", "update install failed: the signature does not match the downloaded file"},
      {"another key under our key id",
       [&](const fs::path& f) { return with_key_id(other_key->sign(f), our_id); }, "",
       "update install failed: the signature does not match the downloaded file"},
      {"another key", [](const fs::path& f) { return other_key->sign(f); }, "",
       "update install failed: the update is signed with key "},
      {"truncated signature file",
       [](const fs::path& f) {
         std::string sig = key->sign(f);
         // Keeps the first two lines with their newline and cuts off the trusted comment and the
         // signature over it. The leading newline in the search text prevents a match inside
         // "untrusted comment:".
         return sig.substr(0, sig.find("\ntrusted comment:") + 1);
       },
       "", "update install failed: the signature file is incomplete"},
      {"trusted comment changed",
       [](const fs::path& f) {
         std::string sig = key->sign(f);
         // The searched text is 18 characters long including its newline, so the offset lands on
         // the first character of the comment, and the "t" of "timestamp" becomes "#".
         return sig.replace(sig.find("\ntrusted comment: ") + 18, 1, "#");
       },
       "",
       "update install failed: the trusted comment of the signature is not signed by the verification key"},
      {"an older signed release offered as 1.0.4",
       [](const fs::path& f) {
         // The signature itself is valid for the file; only the version in the signed comment
         // disagrees with the manifest, as in a replayed older release.
         return key->sign(f, false, "timestamp:1\tfile:Quorva.AppImage\tversion:1.0.2");
       },
       "", "update install failed: the signature is for version 1.0.2, not 1.0.4"},
      {"a signature naming no version",
       [](const fs::path& f) { return key->sign(f, false, "timestamp:1\tfile:Quorva.AppImage"); }, "",
       "update install failed: the signature names no release version"},
      {"another file's signature",
       [](const fs::path& f) { return key->sign(f, false, "timestamp:1\tfile:Quorva.deb\tversion:1.0.4"); },
       "", "update install failed: the signature is for the file Quorva.deb, not Quorva.AppImage"},
      {"download not found", [](const fs::path& f) { return key->sign(f); }, "/dl/missing",
       "update install failed: Download request failed with status: 404"},
      {"download over http", [](const fs::path& f) { return key->sign(f); }, "http://127.0.0.1:1/q",
       "update install failed: insecure transport protocol: only https is allowed, got 'http'"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // An earlier case may have installed its payload, so the old contents are put back before each
    // one.
    write_file(appimage, "old build");
    ++n;
    fs::path file = payload("release-" + std::to_string(n) + ".AppImage", "new build " + std::to_string(n));
    std::string signature = c.sign(file);
    // "/dl/missing" gets the server's base in front, while the plain http address and the empty
    // string go to publish unchanged.
    std::string url =
        c.download_url.empty() || c.download_url[0] != '/' ? c.download_url : server.base() + c.download_url;
    publish("1.0.4", file, signature, url);
    // A new updater per case starts with no found update.
    ChannelUpdater updater(config());
    ASSERT_TRUE(updater.check({{"channel", "beta"}})["available"]) << c.name;
    std::string got = failure([&] { updater.install("beta"); });
    // For a case that should install, the expected prefix is empty and matches anything, so the
    // branch below checks that got is empty as well.
    EXPECT_EQ(got.substr(0, c.error.size()), c.error) << c.name << ": " << got;
    if (c.error.empty()) {
      EXPECT_EQ(got, "") << c.name;
      EXPECT_EQ(read_file(appimage), read_file(file)) << c.name;
    } else {
      EXPECT_FALSE(got.empty()) << c.name;
      EXPECT_EQ(read_file(appimage), "old build") << c.name;
    }
    // Only the AppImage may remain in its folder, so neither success nor failure leaves a
    // temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(appimage.parent_path()), fs::directory_iterator()), 1)
        << c.name;
    // The failed attempt used up the found update.
    EXPECT_EQ(failure([&] { updater.install("beta"); }),
              "no pending update — call check_update_for_channel first")
        << c.name;
  }
}

// These obstacles must be noticed before any download, although the check itself still reports the
// update.
TEST_F(UpdaterServerTest, RefusesToInstallWithoutAKeyOrAnInstallMethod) {
  fs::path file = payload("release.AppImage", "new build");
  publish("1.0.4", file, key->sign(file));
  struct Case {
    std::string name, pubkey;
    bool appimage;
    std::string error;
  } cases[] = {
      {"no key", "", true, "update install failed: no update verification key is configured in this build"},
      {"bad key", base64("untrusted comment: x\nnot a key\n"), true,
       "update install failed: invalid update verification key: the public key is not valid Base64"},
      {"neither AppImage nor package", key->config_text(), false,
       "update install failed: this installation cannot update itself: it was not started from an AppImage "
       "or "
       "installed from a Debian package"},
  };
  for (const auto& c : cases) {
    UpdaterConfig cfg = config();
    cfg.pubkey = c.pubkey;
    ChannelUpdater updater(cfg);
    ASSERT_TRUE(updater.check({{"channel", "beta"}})["available"]) << c.name;
    // The variable is removed only after the check, so the case relies on install looking at the
    // environment itself.
    if (!c.appimage) unsetenv("APPIMAGE");
    // Counted after the check, whose own feed request is already in the log, so an unchanged
    // number means the install sent nothing.
    size_t before = server.requests().size();
    EXPECT_EQ(failure([&] { updater.install("beta"); }), c.error) << c.name;
    EXPECT_EQ(server.requests().size(), before) << c.name << ": nothing is downloaded";
    EXPECT_EQ(read_file(appimage), "old build") << c.name;
    // The next case needs the variable again, whether or not this one removed it.
    setenv("APPIMAGE", appimage.c_str(), 1);
  }
}

}  // namespace
