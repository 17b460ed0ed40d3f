#include "services/services.h"

#include <fnmatch.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "fs_scope/fs_scope.h"
#include "services/dialog.h"
#include "services/path_text.h"
#include "services/secret.h"
#include "shell/close_guard.h"
#include "shell/log.h"

using namespace quorva::shell;
namespace fs = std::filesystem;

namespace {

TEST(PathText, FollowsPosixRules) {
  using namespace path_text;
  EXPECT_EQ(join({"/a/b", "../c", "d.txt"}), "/a/c/d.txt");
  EXPECT_EQ(join({"a", "", "b/"}), "a/b/");
  EXPECT_EQ(join({}), ".");
  EXPECT_EQ(normalize("/a//b/./c/.."), "/a/b");
  EXPECT_EQ(normalize("../x/../../y"), "../../y");
  EXPECT_EQ(normalize("/../x"), "/x");
  EXPECT_EQ(resolve({"a", "/b", "c/.."}, "/cwd"), "/b");
  EXPECT_EQ(resolve({"a/"}, "/cwd"), "/cwd/a");
  EXPECT_EQ(path_text::dirname("/a/b/"), "/a");
  EXPECT_EQ(path_text::dirname("/a"), "/");
  EXPECT_EQ(path_text::dirname("a"), ".");
  EXPECT_EQ(path_text::basename("/a/report.xlsx", ".xlsx"), "report");
  EXPECT_EQ(path_text::basename("/a/b/"), "b");
  EXPECT_EQ(extname("/a/x.tar.gz"), ".gz");
  EXPECT_EQ(extname("/a/.bashrc"), "");
  EXPECT_EQ(extname("/a/file."), ".");
}

TEST(ShellOpen, PassesOnlyParsedLinksAndPreviewCopiesOfTheStoresTypes) {
  char tmpl[] = "/tmp/shell-open-XXXXXX";
  fs::path root = fs::canonical(g_mkdtemp(tmpl));
  fs::create_directories(root / "Quorva/attachments/__preview__");
  fs::create_directories(root / "elsewhere");
  fs::create_symlink(root / "elsewhere", root / "Quorva/attachments/__preview__/link");
  const std::string preview = (root / "Quorva/attachments/__preview__").string();
  auto put = [](const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; };
  put(preview + "/receipt.pdf", "%PDF-1.4\n");
  put(preview + "/scan.PNG", std::string("\x89PNG\r\n\x1A\n", 8));
  put(preview + "/photo.heic", std::string("\0\0\0\x18"
                                           "ftypheic",
                                           12));
  put(preview + "/anim.gif", "GIF89a");
  put(preview + "/pic.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16));
  put(preview + "/invoice.desktop", "[Desktop Entry]\nExec=sh -c id\n");
  put(preview + "/invoice.html", "<script>alert(1)</script>");
  put(preview + "/fake.png", "<html>");
  put(preview + "/noext", "%PDF-1.4\n");
  put(preview + "/run.pdf", "%PDF-1.4\n");
  fs::permissions(preview + "/run.pdf", fs::perms::owner_all);
  put(root / "elsewhere/evil.pdf", "%PDF-1.4\n");
  const std::string kinds = " is not a PDF, JPEG, PNG, WebP, HEIC or GIF file";
  struct Case {
    std::string target;
    std::optional<std::string> answer;
    std::string why;
  } cases[] = {
      {"https://example.com/oauth/start?client=desktop", "https://example.com/oauth/start?client=desktop",
       ""},
      {"http://x", "http://x/", ""},
      {"HTTPS://Example.COM:443/a/../b", "https://example.com/b", ""},
      // Only the serialisation reaches the desktop.
      {"https:///etc/passwd", "https://etc/passwd", ""},
      {"http://x/$(id)`id`", "http://x/$(id)%60id%60", ""},
      {"https://x\" --foo", std::nullopt, "invalid url: invalid domain character"},
      {"https://", std::nullopt, "invalid url: empty host"},
      {"ftp://example.com/x", std::nullopt, "scheme `ftp` is not allowed"},
      {"mailto:a@b.c", std::nullopt, "scheme `mailto` is not allowed"},
      {"file:///etc/passwd", std::nullopt, "scheme `file` is not allowed"},
      {"javascript:alert(1)", std::nullopt, "scheme `javascript` is not allowed"},
      {preview + "/receipt.pdf", preview + "/receipt.pdf", ""},
      {preview + "/scan.PNG", preview + "/scan.PNG", ""},
      {preview + "/photo.heic", preview + "/photo.heic", ""},
      {preview + "/anim.gif", preview + "/anim.gif", ""},
      {preview + "/pic.webp", preview + "/pic.webp", ""},
      {preview + "/invoice.desktop", std::nullopt, preview + "/invoice.desktop" + kinds},
      {preview + "/invoice.html", std::nullopt, preview + "/invoice.html" + kinds},
      {preview + "/fake.png", std::nullopt, preview + "/fake.png" + kinds},
      {preview + "/noext", std::nullopt, preview + "/noext" + kinds},
      {preview + "/run.pdf", std::nullopt, preview + "/run.pdf is executable"},
      {preview + "/missing.pdf", std::nullopt, "not a preview copy"},
      {preview + "/../../x", std::nullopt, "not a preview copy"},
      {preview + "/../receipt.pdf", std::nullopt, "not a preview copy"},
      {preview + "/link/evil.pdf", std::nullopt, "not a preview copy"},
      {(root / "Quorva/attachments/ab/receipt.pdf").string(), std::nullopt, "not a preview copy"},
      // Another program's preview folder, or one elsewhere on the disk.
      {(root / "elsewhere/attachments/__preview__/run.desktop").string(), std::nullopt, "not a preview copy"},
      {(root / "Other/attachments/__preview__/x.pdf").string(), std::nullopt, "not a preview copy"},
      {preview, std::nullopt, "not a preview copy"},
      {"", std::nullopt, "not a preview copy"},
      // Long links overflowed the stack of the pattern's matcher and ended the host.
      {"https://example.com/" + std::string(30'000, 'a'), std::nullopt,
       "the target is longer than 8192 bytes"},
      {"https://example.com/?q=" + std::string(100'000, 'a'), std::nullopt,
       "the target is longer than 8192 bytes"},
      {preview + "/" + std::string(100'000, 'a') + ".pdf", std::nullopt,
       "the target is longer than 8192 bytes"},
      {"https://example.com/" + std::string(8'172, 'a'), "https://example.com/" + std::string(8'172, 'a'),
       ""},
  };
  fs::create_directories(root / "elsewhere/attachments/__preview__");
  fs::create_directories(root / "Other/attachments/__preview__");
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(shell_open_target(c.target, root / "Quorva", &why), c.answer) << c.target;
    EXPECT_EQ(why, c.why) << c.target;
  }
  EXPECT_FALSE(shell_open_target(preview + "/receipt.pdf", {}).has_value());
  fs::remove_all(root);
  // The open pattern `(https?://.+|.+[/\\]attachments[/\\]__preview__[/\\].+)`, as a whole.
  for (auto [text, matches] : std::initializer_list<std::pair<std::string, bool>>{
           {"https://x", true},
           {"http://", false},
           {"https:/x", false},
           {" https://x", false},
           {"/a/attachments/__preview__/x.pdf", true},
           {"a\\attachments/__preview__\\x", true},
           {"/attachments/__preview__/x", false},
           {"/a/attachments/__preview__/", false},
           {"/a/attachments/__preview_/x", false},
           {"https://x\ny", false},
           {"/a/attachments/__preview__/x\u2028", false},
           {std::string(100'000, '/') + "attachments", false}}) {
    EXPECT_EQ(matches_open_pattern(text), matches) << text.substr(0, 60);
  }
}

struct HostFixture : ::testing::Test {
  std::shared_ptr<TaskPool> pool = std::make_shared<TaskPool>(2);
  CommandRouter router{pool};
  fs::path root;
  std::unique_ptr<Host> host;
  Caller own{"main", "quorva-app://localhost", true};

  void SetUp() override {
    char tmpl[] = "/tmp/services-XXXXXX";
    root = fs::canonical(g_mkdtemp(tmpl));
    AppPaths p;
    p.home = root;
    p.data_home = root / "share";
    p.local_data = p.data = root / "share/Quorva";
    p.config = root / "config/Quorva";
    p.cache = root / "cache/Quorva";
    p.log = p.local_data / "logs";
    p.download = root / "Downloads";
    host = std::make_unique<Host>(router, p, true);
  }
  void TearDown() override {
    unsetenv(kDialogScriptVariable);
    fs::remove_all(root);
  }
  std::pair<bool, Json> call(const std::string& cmd, Json args = Json::object()) {
    return router.invoke_sync(own, cmd, args);
  }
};

TEST_F(HostFixture, PathsAndEvents) {
  register_builtin_services(*host);
  EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", "appLocalData"}}).second,
            (root / "share/Quorva").string());
  EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", "download"}, {"path", "a/b.csv"}}).second,
            (root / "Downloads/a/b.csv").string());
  EXPECT_FALSE(call("plugin:path|resolve_directory", {{"directory", "home"}}).first);
  EXPECT_EQ(call("plugin:app|version").second, "1.0.3");

  std::vector<std::pair<std::string, Json>> sent;
  router.set_event_sink(
      [&](const std::string& name, const Json& payload) { sent.emplace_back(name, payload); });
  auto [ok, id] = call("plugin:event|listen", {{"event", "deep-link://new-url"}});
  EXPECT_TRUE(ok);
  EXPECT_TRUE(id.is_number_integer());
  EXPECT_TRUE(call("plugin:event|emit", {{"event", "books:changed"}, {"payload", {{"id", 1}}}}).first);
  EXPECT_TRUE(call("plugin:event|emit_to", {{"target", "other"}, {"event", "x"}}).first);
  EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "deep-link://new-url"}, {"eventId", id}}).first);
  EXPECT_FALSE(call("plugin:event|emit", {{"event", "bad name!"}}).first);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "books:changed");
  EXPECT_EQ(sent[0].second, Json({{"id", 1}}));
}

TEST_F(HostFixture, LogWritesAtThePagesLevel) {
  register_log_service(*host);
  std::vector<std::tuple<quorva::log::Level, std::string, std::string>> lines;
  quorva::log::set_sink([&](quorva::log::Level l, std::string_view t, std::string_view m) {
    lines.emplace_back(l, std::string(t), std::string(m));
  });
  EXPECT_TRUE(call("plugin:log|log", {{"level", "error"}, {"message", "[ui] render crash: x"}}).first);
  EXPECT_TRUE(call("plugin:log|log", {{"level", "debug"}, {"message", "dropped"}}).first);
  EXPECT_FALSE(call("plugin:log|log", {{"level", "loud"}, {"message", "x"}}).first);
  quorva::log::set_sink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(std::get<0>(lines[0]), quorva::log::Level::Error);
  EXPECT_EQ(std::get<1>(lines[0]), "webview");
  EXPECT_EQ(std::get<2>(lines[0]), "[ui] render crash: x");
}

TEST_F(HostFixture, DialogsFailHeadlessUnlessScriptedAndGrantWhatWasPicked) {
  register_dialog_service(*host);
  register_fs_service(*host);
  EXPECT_EQ(
      call("plugin:dialog|open", {{"title", "Прикрепить файлы"}}),
      std::make_pair(false, Json("dialog failed: the headless host has no window to show a dialog in")));

  fs::create_directories(root / "picked");
  std::ofstream(root / "picked/a.csv") << "a";
  std::ofstream(root / "picked/b.csv") << "b";
  const std::string a = (root / "picked/a.csv").string(), b = (root / "picked/b.csv").string();
  const std::string script = (root / "answers.json").string();
  std::ofstream(script) << Json{{"open", {a, b}}, {"save", (root / "picked/out.xlsx").string()}}.dump();
  setenv(kDialogScriptVariable, script.c_str(), 1);

  Json filters = Json::array({{{"name", "CSV"}, {"extensions", {"csv", "txt"}}}});
  EXPECT_EQ(call("plugin:dialog|open", {{"multiple", true}, {"filters", filters}}).second, Json({a, b}));
  EXPECT_EQ(call("plugin:dialog|open", {{"multiple", false}}).second, Json(a));
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", b}}).second, "b");
  EXPECT_TRUE(call("plugin:dialog|save", Json::object()).first);
  EXPECT_TRUE(
      call("plugin:fs|write_text_file", {{"path", (root / "picked/out.xlsx").string()}, {"text", "x"}})
          .first);
  EXPECT_FALSE(call("plugin:dialog|open", {{"filters", "csv"}}).first);

  std::ofstream(script) << R"({"open": null})";
  EXPECT_EQ(call("plugin:dialog|open", Json::object()), std::make_pair(true, Json(nullptr)));
}

TEST(DialogFilters, PatternsMatchTheExtensionInAnyCaseAndStarMeansEveryFile) {
  struct Case {
    std::string extension;
    std::string pattern;
    std::vector<std::string> match, miss;
  } cases[] = {
      {"xlsx", "*.[xX][lL][sS][xX]", {"a.xlsx", "B.XLSX", "c.XlSx"}, {"a.xls", "xlsx", "a.xlsx.bak"}},
      {"*", "*", {"a.csv", "README", "a.b.c"}, {}},
      // A star inside an extension is a plain character, as are the other pattern characters.
      {"c*", "*.[cC][*]", {"a.c*", "a.C*"}, {"a.csv", "a.c"}},
      {"a?[b]", "*.[aA][?][[][bB][]]", {"x.a?[b]"}, {"x.ab", "x.a?b"}},
      {"7z", "*.7[zZ]", {"a.7z", "a.7Z"}, {"a.z"}},
  };
  for (const auto& c : cases) {
    const std::string pattern = filter_pattern(c.extension);
    EXPECT_EQ(pattern, c.pattern) << c.extension;
    for (const auto& name : c.match)
      EXPECT_EQ(fnmatch(pattern.c_str(), name.c_str(), 0), 0) << pattern << " " << name;
    for (const auto& name : c.miss)
      EXPECT_NE(fnmatch(pattern.c_str(), name.c_str(), 0), 0) << pattern << " " << name;
  }
}

TEST_F(HostFixture, OnlyTheHeadlessOrAutomatedHostReadsScriptedDialogs) {
  const std::string picked = (root / "picked.csv").string();
  std::ofstream(picked) << "a";
  const std::string script = (root / "answers.json").string();
  std::ofstream(script) << Json{{"open", picked}}.dump();
  setenv(kDialogScriptVariable, script.c_str(), 1);
  struct Case {
    std::string name;
    bool headless;
    bool automation;
    std::pair<bool, Json> answer;
  } cases[] = {
      {"headless", true, false, {true, picked}},
      {"automation", false, true, {true, picked}},
      {"a person's window", false, false, {false, "dialog failed: no dialog support in this build"}},
  };
  for (const auto& c : cases) {
    // A router of its own each: a name is registered once.
    CommandRouter r(pool);
    Host h(r, host->paths, c.headless);
    h.automation = c.automation;
    register_dialog_service(h);
    register_fs_service(h);
    EXPECT_EQ(r.invoke_sync(own, "plugin:dialog|open", Json::object()), c.answer) << c.name;
    // Nothing was granted without a person choosing it.
    EXPECT_EQ(r.invoke_sync(own, "plugin:fs|read_text_file", {{"path", picked}}).first, c.answer.first)
        << c.name;
  }
}

TEST_F(HostFixture, ProcessCommandsNeedTheWindowHost) {
  register_process_service(*host);
  EXPECT_EQ(call("plugin:process|restart"),
            std::make_pair(false, Json("restart failed: the headless host cannot restart itself")));
  int exit_code = -1;
  host->request_exit = [&](int code) { exit_code = code; };
  EXPECT_TRUE(call("plugin:process|exit", {{"code", 3}}).first);
  EXPECT_EQ(exit_code, 3);
}

TEST_F(HostFixture, TheCloseGuardReachesTheWindowHostAndIsNothingWithoutOne) {
  register_process_service(*host);
  // The headless host has no window to guard: the page's call changes nothing and fails nothing.
  EXPECT_EQ(call("plugin:window|set_close_guard", {{"guarded", true}}), std::make_pair(true, Json(nullptr)));
  std::vector<bool> seen;
  host->set_close_guard = [&](bool on) { seen.push_back(on); };
  EXPECT_TRUE(call("plugin:window|set_close_guard", {{"guarded", true}}).first);
  EXPECT_TRUE(call("plugin:window|set_close_guard", {{"guarded", false}}).first);
  EXPECT_FALSE(call("plugin:window|set_close_guard", {{"guarded", "yes"}}).first);
  EXPECT_FALSE(call("plugin:window|set_close_guard").first);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

// With the guard on, seven closes of the window manager were all held, one while the page was
// busy for 20 s: the window closed only when the page turned the guard off.
TEST(CloseGuard, ASecondCloseOrAPageThatDoesNotAnswerEndsTheWindow) {
  using Clock = CloseGuard::Clock;
  const Clock::time_point t0{};
  CloseGuard guard;
  EXPECT_FALSE(guard.hold(t0));  // off: every close closes
  guard.set(true);
  EXPECT_TRUE(guard.hold(t0));
  EXPECT_FALSE(guard.expired(t0 + kCloseGuardWait - std::chrono::milliseconds(1)));
  EXPECT_TRUE(guard.expired(t0 + kCloseGuardWait));        // no answer: the page cannot decide
  EXPECT_FALSE(guard.hold(t0 + std::chrono::seconds(1)));  // the person asked again
  // A page that answers decides, as long as the person waits.
  guard.set(true);
  EXPECT_TRUE(guard.hold(t0));
  guard.answered();
  EXPECT_FALSE(guard.expired(t0 + std::chrono::seconds(60)));
  EXPECT_FALSE(guard.hold(t0 + std::chrono::seconds(60)));
  // The page turned the guard off, or went: nothing is held any more.
  guard.set(true);
  EXPECT_TRUE(guard.hold(t0));
  guard.set(false);
  EXPECT_FALSE(guard.expired(t0 + std::chrono::seconds(60)));
  EXPECT_FALSE(guard.hold(t0));
}

TEST_F(HostFixture, SecretsStayInMemoryWithoutASecretService) {
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string saved = old ? old : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
  register_secret_service(*host);
  int warnings = 0;
  quorva::log::set_sink([&](quorva::log::Level l, std::string_view, std::string_view) {
    if (l == quorva::log::Level::Warn) ++warnings;
  });
  EXPECT_EQ(call("plugin:secret|set", {{"key", "sync.cloud_session"}, {"value", "tok"}}).second,
            Json({{"persisted", false}}));
  EXPECT_EQ(call("plugin:secret|get", {{"key", "sync.cloud_session"}}).second, "tok");
  EXPECT_TRUE(call("plugin:secret|delete", {{"key", "sync.cloud_session"}}).first);
  EXPECT_EQ(call("plugin:secret|get", {{"key", "sync.cloud_session"}}).second, nullptr);
  quorva::log::set_sink(nullptr);
  EXPECT_EQ(warnings, 1);
  if (old) {
    setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) {
      std::ifstream in(e.path());
      std::string text((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(text.find("tok"), std::string::npos) << e.path();
    }
  }
}

// A keyring that answers each call with the error it is given (or none).
struct FakeKeyring : SecretStore {
  std::map<std::string, std::string> values;
  GQuark domain = 0;
  int code = 0;
  GError* next() { return domain ? g_error_new_literal(domain, code, "the keyring said no") : nullptr; }
  SecretAnswer lookup(const std::string& key) override {
    SecretAnswer a;
    if ((a.error = next())) return a;
    if (auto it = values.find(key); it != values.end()) a.value = it->second;
    return a;
  }
  SecretAnswer store(const std::string& key, const std::string&, const std::string& value) override {
    SecretAnswer a;
    if (!(a.error = next())) values[key] = value;
    return a;
  }
  SecretAnswer clear(const std::string& key) override {
    SecretAnswer a;
    if (!(a.error = next())) values.erase(key);
    return a;
  }
};

TEST_F(HostFixture, AKeyringThatFailsIsAnErrorNotAnAbsentSecret) {
  auto keyring = std::make_shared<FakeKeyring>();
  register_secret_service(*host, keyring);
  quorva::log::set_sink([](quorva::log::Level, std::string_view, std::string_view) {});
  const Json key = {{"key", "sync.cloud_session"}};
  EXPECT_EQ(call("plugin:secret|get", key), std::make_pair(true, Json(nullptr)));
  EXPECT_EQ(call("plugin:secret|set", {{"key", "sync.cloud_session"}, {"value", "tok"}}).second,
            Json({{"persisted", true}}));
  struct Case {
    std::string name;
    GQuark domain;
    int code;
    std::pair<bool, Json> get;
    bool delete_ok;
  } cases[] = {
      {"locked",
       SECRET_ERROR,
       SECRET_ERROR_IS_LOCKED,
       {false, "secret store failed to read: the keyring said no"},
       false},
      {"prompt dismissed",
       G_IO_ERROR,
       G_IO_ERROR_CANCELLED,
       {false, "secret store failed to read: the keyring said no"},
       false},
      {"dbus failure",
       G_DBUS_ERROR,
       G_DBUS_ERROR_ACCESS_DENIED,
       {false, "secret store failed to read: the keyring said no"},
       false},
      {"no service", G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, {true, nullptr}, true},
      {"no bus", G_IO_ERROR, G_IO_ERROR_NOT_FOUND, {true, nullptr}, true},
      {"answers again", 0, 0, {true, "tok"}, true},
  };
  for (const auto& c : cases) {
    keyring->domain = c.domain;
    keyring->code = c.code;
    EXPECT_EQ(call("plugin:secret|get", key), c.get) << c.name;
    if (c.domain) {
      EXPECT_EQ(call("plugin:secret|delete", key).first, c.delete_ok) << c.name;
    }
  }
  EXPECT_EQ(keyring->values.count("sync.cloud_session"), 1u);
  quorva::log::set_sink(nullptr);
}

TEST_F(HostFixture, NoFileRequestOrAnswerCarriesMoreThanAChunk) {
  register_fs_service(*host);
  fs::create_directories(host->paths.local_data);
  const fs::path big = host->paths.local_data / "big.csv", huge = host->paths.local_data / "huge.bin";
  std::ofstream(big) << "x";
  std::ofstream(huge) << "x";
  // Sparse: no disk space, and nothing is read before the refusal.
  fs::resize_file(big, kMaxChunkBytes + 1);
  fs::resize_file(huge, kMaxReadBytes + 1);
  const std::string b = big.string(), h = huge.string();
  const std::string over = std::string((kMaxChunkBytes + 3) / 3 * 4, 'A');
  struct Case {
    std::string cmd;
    Json args;
    std::string refusal;
  } cases[] = {
      {"plugin:fs|read_file",
       {{"path", b}},
       "failed to read " + b + ": the file is larger than 8 MiB; read it in chunks"},
      {"plugin:fs|read_text_file",
       {{"path", b}},
       "failed to read " + b + ": the file is larger than 8 MiB; read it in chunks"},
      {"plugin:fs|read_file_chunk",
       {{"path", h}, {"offset", 0}, {"length", 3}},
       "failed to read " + h + ": the file is larger than 256 MiB"},
      {"plugin:fs|read_file_chunk",
       {{"path", b}, {"offset", 0}, {"length", kMaxChunkBytes + 1}},
       "invalid args `length` for command `plugin:fs|read_file_chunk`: must be from 0 to 8388608"},
      {"plugin:fs|read_file_chunk",
       {{"path", b}, {"offset", -1}, {"length", 3}},
       "invalid args `offset` for command `plugin:fs|read_file_chunk`: must not be negative"},
      {"plugin:fs|write_file",
       {{"path", b}, {"data", over}},
       "invalid args `data` for command `plugin:fs|write_file`: larger than 8 MiB; send it in chunks"},
      {"plugin:fs|write_text_file",
       {{"path", b}, {"text", std::string(kMaxChunkBytes + 1, 'x')}},
       "invalid args `text` for command `plugin:fs|write_text_file`: larger than 8 MiB; send it in chunks"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.cmd, c.args), std::make_pair(false, Json(c.refusal)))
        << c.cmd << " " << c.args.dump().substr(0, 200);
  }
  EXPECT_EQ(fs::file_size(big), kMaxChunkBytes + 1);  // the refused writes left it alone
  fs::resize_file(big, 3);
  EXPECT_EQ(call("plugin:fs|read_file", {{"path", b}}), std::make_pair(true, Json("eAAA")));
  EXPECT_EQ(call("plugin:fs|read_file_chunk", {{"path", b}, {"offset", 1}, {"length", 8}}),
            std::make_pair(true, Json{{"data", "AAA="}, {"size", 3}}));
}

}  // namespace
