// Channel names, versions, release dates, manifests and the AppImage replacement: no network.
#include "updater/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "updater/feed.h"
#include "updater/fixture.h"
#include "updater/install.h"

using namespace quorva::updater;
using namespace quorva::updater::testing;
using quorva::shell::CommandError;
using quorva::shell::Json;

namespace {

// The runtime's mount holds AppRun; the folder of this test executable stands for the mount.
inline std::string appdir_of_this_executable() {
  // The folder comes from the /proc/self/exe link, so the running test binary really lies under
  // the returned path, whatever the working directory is.
  const std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  // AppRun is written only when it is not there yet, and it stays beside the test binary after the
  // run. The temporary stream closes at the end of this statement, so the file is complete before
  // the path is returned.
  if (!std::filesystem::exists(dir / "AppRun")) std::ofstream(dir / "AppRun") << "#!/bin/sh\n";
  return dir.string();
}

// Turns a throwing call into text that a test can compare. It gives what() of a std::exception and
// an empty string when f returns normally, so a test that expects a message also fails when
// nothing is thrown. Exceptions of other types pass through.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Each row holds either the normalised name or the whole error text, and both end up in the same
// string. The error quotes the argument before trimming: " lts " keeps its spaces in the message,
// although " Beta " is accepted as "beta". Only outer spaces are dropped, so "st able" is refused.
TEST(UpdaterChannel, NormalisesOrNamesTheArgumentAsReceived) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {" Beta ", "beta"},
      {"NIGHTLY", "nightly"},
      {"\xC2\xA0stable\xE3\x80\x80\t\n", "stable"},  // no-break and ideographic spaces
      {"lts", "unknown channel 'lts': expected one of stable, beta, nightly"},
      {" lts ", "unknown channel ' lts ': expected one of stable, beta, nightly"},
      {"", "unknown channel '': expected one of stable, beta, nightly"},
      {"st able", "unknown channel 'st able': expected one of stable, beta, nightly"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      // Only CommandError is turned into text. An exception of another type leaves the loop and
      // fails the test, which pins the error type as well as its words.
      got = normalize_channel(c.in);
    } catch (const CommandError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.out) << c.in;
  }
}

// The list mixes the cases where text order and precedence differ. Numeric parts compare as
// numbers, so beta.2 comes before beta.11 and 1.0.3 before 1.0.10. A pre-release comes before its
// release, and a shorter pre-release before a longer one that starts the same.
TEST(UpdaterVersion, OrdersByPrecedence) {
  // Each is lower than the next.
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                             "1.0.0-rc.1",  "1.0.0",         "1.0.3",
                             "1.0.10",      "1.9.0",         "1.10.0",
                             "2.0.0"};
  // Compares neighbours only: 13 versions give 12 pairs, and the bound i + 1 keeps the second
  // index inside the array.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = SemVer::parse(ascending[i]), b = SemVer::parse(ascending[i + 1]);
    // ASSERT leaves the test here when a version does not parse. With EXPECT the next line would
    // dereference an empty optional.
    ASSERT_TRUE(a && b) << ascending[i];
    EXPECT_LT(compare(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
    // The swapped call shows that compare changes sign with its arguments, which a function that
    // always answers "less" would not do.
    EXPECT_GT(compare(*b, *a), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // Build metadata after "+" has no part in precedence, so a rebuild of 1.0.3 does not count as a
  // newer release.
  EXPECT_EQ(compare(*SemVer::parse("1.0.3+build.7"), *SemVer::parse("1.0.3")), 0);
  // Parsing is strict: three numeric parts, no leading "v", no leading zeros in numeric parts
  // (01.0.0, 1.0.0-01) and no empty identifiers after "-", "+" or between dots.
  for (const char* bad :
       {"1.0", "v1.0.4", "01.0.0", "1.0.0-01", "1.0.0-", "1.0.0+", "1.0.0-a..b", "1.0.x", ""})
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
}

// The output has its own shape. The hour loses its leading zero (09 becomes 9), the fraction drops
// trailing zeros but keeps one digit (.250 becomes .25, none becomes .0) and is cut after nine
// digits, and the offset gains seconds. The time is not converted to UTC: 19:05:07 at +03:00 stays
// 19:05:07. Impossible dates such as 29 February 2023, hour 24, and a missing or short offset give
// nullopt.
TEST(UpdaterVersion, FormatsReleaseDates) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"2026-03-01T09:05:07Z", "2026-03-01 9:05:07.0 +00:00:00"},
      {"2026-03-01T19:05:07.250+03:00", "2026-03-01 19:05:07.25 +03:00:00"},
      {"2026-12-31t00:00:00.5-05:30", "2026-12-31 0:00:00.5 -05:30:00"},
      {"2024-02-29T23:59:59.1234567891234Z", "2024-02-29 23:59:59.123456789 +00:00:00"},
      {"2026-01-01T00:00:00-00:00", "2026-01-01 0:00:00.0 +00:00:00"},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2026-03-01", std::nullopt},
      {"2026-03-01T24:00:00Z", std::nullopt},
      {"2026-03-01T10:00:00", std::nullopt},
      {"2026-03-01T10:00:00.Z", std::nullopt},
      {"2026-03-01T10:00:00+3:00", std::nullopt},
  };
  // Both sides are optionals, so a nullopt row matches only a refused date, not an empty text.
  for (const auto& c : cases) EXPECT_EQ(format_release_date(c.in), c.out) << c.in;
}

// Covers the choice of the platform entry, the fallback from version to name, and the wording of
// the failures. The rows also pin the order of checks: the same or an older version gives "none"
// even with an empty platforms object or no url at all, because the entry is looked up only for a
// newer release.
TEST(UpdaterFeed, ReadsEveryManifestFormAndNamesWhatIsMissing) {
  const auto current = *SemVer::parse("1.0.3");
  // The order is the preference. In the first row both keys are in the manifest, and the package
  // key must win although the plain one is written first.
  const std::vector<std::string> appimage = {"linux-x86_64-appimage", "linux-x86_64"};
  const std::vector<std::string> plain = {"linux-x86_64"};
  const std::string entry = R"({"url": "https://dl.example/q.AppImage", "signature": "c2ln"})";
  struct Case {
    std::string name, body;
    std::vector<std::string> keys;
    std::string expect;  // "none", "url|signature|version|notes|pubDate", or the failure text
  } cases[] = {
      {"platforms, package key first",
       R"({"version": "1.0.4", "notes": "n", "pub_date": "2026-03-01T09:05:07Z",
         "platforms": {"linux-x86_64": {"url": "https://dl.example/plain", "signature": "x"},
                       "linux-x86_64-appimage": )" +
           entry + "}}",
       appimage, "https://dl.example/q.AppImage|c2ln|1.0.4|n|2026-03-01 9:05:07.0 +00:00:00"},
      {"fallback key, name for version",
       R"({"name": "1.1.0-beta.1", "platforms": {"linux-x86_64": )" + entry + "}}", appimage,
       "https://dl.example/q.AppImage|c2ln|1.1.0-beta.1|-|-"},
      {"top-level url and signature",
       R"({"version": "2.0.0", "url": "https://dl.example/q.AppImage", "signature": "c2ln"})", plain,
       "https://dl.example/q.AppImage|c2ln|2.0.0|-|-"},
      {"same version", R"({"version": "1.0.3", "platforms": {}})", plain, "none"},
      {"older version", R"({"version": "1.0.3-rc.1"})", plain, "none"},
      {"one key missing", R"({"version": "1.0.4", "platforms": {"windows-x86_64": {}}})", plain,
       "the platform `linux-x86_64` was not found in the response `platforms` object"},
      {"fallback keys missing", R"({"version": "1.0.4", "platforms": {}})", appimage,
       "None of the fallback platforms `linux-x86_64-appimage, linux-x86_64` were found in the response "
       "`platforms` object"},
      {"no url", R"({"version": "1.0.4", "platforms": {"linux-x86_64": {"signature": "c2ln"}}})", plain,
       "the `url` field was not set on the updater response"},
      {"no signature", R"({"version": "1.0.4", "url": "https://dl.example/q"})", plain,
       "the `signature` field was not set on the updater response"},
      {"no version", R"({"url": "https://dl.example/q", "signature": "c2ln"})", plain,
       "the `version` field was not set on the updater response"},
      {"bad version", R"({"version": "latest"})", plain,
       "the release version `latest` is not a semantic version"},
      {"bad date", R"({"version": "1.0.4", "pub_date": "yesterday"})", plain,
       "the release date `yesterday` is not an RFC 3339 date"},
      {"bad url", R"({"version": "1.0.4", "url": "dl.example/q", "signature": "c2ln"})", plain,
       "the `url` field of the updater response is not a URL: relative URL without a base"},
      {"not an object", "[1]", plain, "the updater response is not a JSON object"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      auto found = read_release_manifest(c.body, current, c.keys);
      // The fields are joined with "|" into one string, so a single comparison covers them all. A
      // "-" marks an optional that is not set.
      got = !found ? "none"
                   : found->download_url + "|" + found->signature + "|" + found->version + "|" +
                         found->notes.value_or("-") + "|" + found->pub_date.value_or("-");
    } catch (const FeedError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.expect) << c.name;
  }
  // The rest of the message comes from the JSON library, so only its start is compared: rfind with
  // position 0 returns 0 just when the text begins with the prefix.
  EXPECT_EQ(failure([&] {
              read_release_manifest("{", current, plain);
            }).rfind("the updater response is not valid JSON: ", 0),
            0u);
  // Two placeholders side by side, with only a hyphen between them, must both be filled, and the
  // text around them must stay as it is.
  EXPECT_EQ(fill_endpoint("https://u/beta/{{target}}-{{arch}}/{{current_version}}/latest.json", "linux",
                          "x86_64", "1.0.3"),
            "https://u/beta/linux-x86_64/1.0.3/latest.json");
}

// The rows fix the order of the checks. A baseUrl that is a number is reported before the unknown
// channel next to it, so types come first; an unknown channel is reported before an ftp base, so
// the channel comes before the address. The address is then checked for syntax and scheme, and
// last against the update server.
TEST(UpdaterCheck, RefusesBadOptionsAndBasesBeforeAnyRequest) {
  ChannelUpdater updater;
  const std::string kOurs = quorva::config::kUpdateBase;
  // The expected text is built from the configured base, so the rows follow a change of that
  // setting. Two rows append ".evil.example" or ":8443" to it; comparing only the beginning of the
  // address would accept them.
  const std::string kOtherServer = "base url must be the update server " + kOurs;
  struct Case {
    Json options;
    std::string error;
  } cases[] = {
      {{{"channel", "lts"}, {"baseUrl", "ftp://x"}},
       "unknown channel 'lts': expected one of stable, beta, nightly"},
      {{{"channel", "beta"}, {"baseUrl", "ftp://updates.example"}}, "base url must be http(s), got 'ftp'"},
      {{{"channel", "beta"}, {"baseUrl", "mailto:a@b"}}, "base url must be http(s), got 'mailto'"},
      {{{"channel", "beta"}, {"baseUrl", "updates.example"}},
       "invalid base url: relative URL without a base"},
      {{{"channel", "beta"}, {"baseUrl", "https://"}}, "invalid base url: empty host"},
      {{{"channel", "beta"}, {"baseUrl", "https://u.example:99999"}},
       "invalid base url: invalid port number"},
      {{{"baseUrl", "https://u.example"}},
       "invalid args `options` for command `check_update_for_channel`: missing field `channel`"},
      {{{"channel", "lts"}, {"baseUrl", 5}},
       "invalid args `options` for command `check_update_for_channel`: invalid type: number, expected a "
       "string"},
      {{{"channel", 3}},
       "invalid args `options` for command `check_update_for_channel`: invalid type: number, expected a "
       "string"},
      // The page cannot point the updater at another server.
      {{{"channel", "beta"}, {"baseUrl", "https://evil.example"}}, kOtherServer},
      {{{"channel", "beta"}, {"baseUrl", kOurs + ".evil.example"}}, kOtherServer},
      {{{"channel", "beta"}, {"baseUrl", kOurs + ":8443"}}, kOtherServer},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure([&] { updater.check(c.options); }), c.error) << c.options.dump();
}

TEST(UpdaterCheck, OnlyAStartForAutomationMayNameALoopbackServer) {
  const std::string kOtherServer =
      std::string("base url must be the update server ") + quorva::config::kUpdateBase;
  quorva::shell::CommandRouter router{std::make_shared<quorva::shell::TaskPool>(1)};
  struct Case {
    std::string base;
    bool automation;
    bool passes;  // reaches the request, which finds nobody listening
  } cases[] = {
      {"https://127.0.0.1:9/", true, true},
      {"https://127.0.0.1:9/", false, false},
      {"https://127.0.0.2:9/", true, false},
      {"https://localhost:9/", true, false},
      {"https://127.0.0.1:9@evil.example/", true, false},
      {"https://evil.example/127.0.0.1:9", true, false},
  };
  for (const auto& c : cases) {
    // A new Host for each row keeps the automation flag of one row from reaching the next, while
    // the router is shared and outlives them.
    quorva::shell::Host host{router, {}, false};
    host.automation = c.automation;
    register_updater(host);
    std::string error = failure([&] {
      check_update_for_channel(host, {{"channel", "beta"}, {"baseUrl", c.base}});
    });
    // A row that passes still ends in an error, because the request itself fails. The prefix shows
    // that the base was accepted; what follows depends on the transport and is not compared.
    if (c.passes)
      EXPECT_EQ(error.rfind("update check failed: ", 0), 0u) << c.base << ": " << error;
    else
      EXPECT_EQ(error, kOtherServer) << c.base;
  }
}

// The comment is read as fields separated by tabs or spaces, and a field counts only when its name
// starts it: "xversion:1.0.4" is no version. Both the version and the file must agree with what
// the feed claims, and the version must be higher than the running one, so an equal version is
// refused just like an older one.
TEST(UpdaterInstall, TheSignedCommentMustNameTheNewerReleaseTheFeedClaims) {
  // The query is there on purpose: the file name to match is the last part of the path,
  // Quorva_1.0.4.AppImage, without "?sig=1".
  const std::string url = "https://updates.quorva.app/dl/Quorva_1.0.4.AppImage?sig=1";
  struct Case {
    std::string trusted;
    std::string version;
    std::string current;
    std::string error;  // empty: accepted
  } cases[] = {
      {"timestamp:1\tfile:Quorva_1.0.4.AppImage\tversion:1.0.4", "1.0.4", "1.0.3", ""},
      {"file:Quorva_1.0.4.AppImage version:1.0.4", "1.0.4", "1.0.3", ""},
      {"timestamp:1\tfile:Quorva_1.0.4.AppImage\tversion:1.0.2", "1.0.4", "1.0.3",
       "the signature is for version 1.0.2, not 1.0.4"},
      {"timestamp:1\tfile:Quorva_1.0.4.AppImage", "1.0.4", "1.0.3", "the signature names no release version"},
      {"timestamp:1\tfile:Quorva_1.0.2.AppImage\tversion:1.0.4", "1.0.4", "1.0.3",
       "the signature is for the file Quorva_1.0.2.AppImage, not Quorva_1.0.4.AppImage"},
      {"version:1.0.4", "1.0.4", "1.0.3", "the signature is for the file (none), not Quorva_1.0.4.AppImage"},
      {"xversion:1.0.4 file:Quorva_1.0.4.AppImage", "1.0.4", "1.0.3",
       "the signature names no release version"},
      {"file:Quorva_1.0.4.AppImage version:1.0.4", "1.0.4", "1.0.4",
       "the release 1.0.4 is not newer than the running version 1.0.4"},
      {"file:Quorva_1.0.4.AppImage version:1.0.4", "1.0.4", "2.0.0",
       "the release 1.0.4 is not newer than the running version 2.0.0"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      // The call gives no result; returning without an exception means accepted, which leaves got
      // empty like the error of the accepted rows.
      check_signed_release(c.trusted, c.version, url, c.current);
    } catch (const InstallError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.error) << c.trusted;
  }
}

// Walks through the ways of installation in one test, changing the environment step by step, so
// the order of the blocks matters: each one relies on the variables set or cleared before it.
TEST(UpdaterInstall, FindsHowTheApplicationWasInstalled) {
  TempDir dir;
  // The variable may be inherited from the shell or from a tool that itself runs as an AppImage,
  // and would disturb the package checks.
  unsetenv("APPIMAGE");
  EXPECT_EQ(detect_install_target(dir.path / "missing.list").kind, InstallKind::None);
  // A package whose file list holds the running executable.
  write_file(dir.path / "quorva-desktop.list", "/usr\n" + fs::read_symlink("/proc/self/exe").string() + "\n");
  EXPECT_EQ(detect_install_target(dir.path / "quorva-desktop.list").kind, InstallKind::Debian);
  EXPECT_EQ(debian_install_command("/tmp/q/update.deb"),
            (std::vector<std::string>{"/usr/bin/pkexec", "/usr/bin/dpkg", "-i", "/tmp/q/update.deb"}));
  // A copy unpacked into a root: the list names its files as installed, from "/".
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  // The list names the executable as "/" plus its file name, as if its folder were the root.
  // Without a root the full path is looked up and not found; with that folder as root the path
  // matches.
  write_file(dir.path / "rooted.list", "/.\n/bin\n/" + exe.filename().string() + "\n");
  EXPECT_EQ(detect_install_target(dir.path / "rooted.list").kind, InstallKind::None);
  EXPECT_EQ(detect_install_target(dir.path / "rooted.list", exe.parent_path()).kind, InstallKind::Debian);
  // The reverse case: this list holds the full path, but under the root the executable is looked
  // up by its shortened path, so there is no match.
  EXPECT_EQ(detect_install_target(dir.path / "quorva-desktop.list", exe.parent_path()).kind,
            InstallKind::None);
  EXPECT_EQ(debian_install_command("/tmp/q/update.deb", "/tmp/root"),
            (std::vector<std::string>{"/usr/bin/pkexec", "/usr/bin/dpkg", "--root=/tmp/root", "-i",
                                      "/tmp/q/update.deb"}));
  // Another AppImage's variables, inherited: this executable is not under its mount.
  setenv("APPIMAGE", "/opt/other.AppImage", 1);
  setenv("APPDIR", "/tmp/.mount_other", 1);
  // APPIMAGE alone proves nothing. The executable lies outside APPDIR, so detection goes on to the
  // package list, which does hold it.
  EXPECT_EQ(detect_install_target(dir.path / "quorva-desktop.list").kind, InstallKind::Debian);
  write_file(dir.path / "q.AppImage", "image");
  setenv("APPIMAGE", (dir.path / "q.AppImage").c_str(), 1);
  // Now both variables fit this process. The package list still names the executable, so the
  // result shows that the AppImage is preferred over the package.
  setenv("APPDIR", appdir_of_this_executable().c_str(), 1);
  auto target = detect_install_target(dir.path / "quorva-desktop.list");
  EXPECT_EQ(target.kind, InstallKind::AppImage);
  EXPECT_EQ(target.appimage, dir.path / "q.AppImage");
  // The root as APPDIR holds every executable: it never counts.
  setenv("APPDIR", "/", 1);
  EXPECT_EQ(detect_install_target(dir.path / "quorva-desktop.list").kind, InstallKind::Debian);
  // The environment belongs to the whole process, so later tests would see these values. A failed
  // EXPECT does not leave the test, so the cleanup is still reached.
  unsetenv("APPIMAGE");
  unsetenv("APPDIR");
}

// The link stands for a launcher path that the user keeps. The update must reach the file behind
// it and leave the link as it is.
TEST(UpdaterInstall, ReplacesTheAppImageInPlaceThroughALink) {
  TempDir dir;
  fs::path real = dir.path / "Quorva.AppImage", link = dir.path / "quorva";
  write_file(real, "old");
  // Starts without any execute bit, so the 0755 checked below must come from replace_appimage and
  // not from the old file.
  chmod(real.c_str(), 0644);
  fs::create_symlink(real, link);
  replace_appimage(link, "new contents");
  // Writing a new file over the link path would pass a plain content check through the link, but
  // would leave the real image old. Checking both the link and the real file rules that out.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real), "new contents");
  struct stat st;
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  // The mask drops the file type bits, which st_mode holds together with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The two entries are the image and the link. A temporary file left behind in this folder would
  // be a third.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);  // no leftovers

  // Only a part of the message is compared. When nothing is thrown, failure returns an empty text,
  // find gives npos and the check fails.
  EXPECT_NE(failure([&] {
              replace_appimage(dir.path / "gone.AppImage", "x");
            }).find("cannot find the running AppImage"),
            std::string::npos);
  EXPECT_NE(failure([&] { replace_appimage("relative.AppImage", "x"); }).find("is not absolute"),
            std::string::npos);
}

}  // namespace
