/*
 * Checks the permission manifest three ways: check_command is called directly with a window, an
 * origin and a command, the list from allowed_commands is examined for duplicates and unwanted
 * keys, and a router is run with check_command as its permission check. A refusal travels as an
 * optional text, where nullopt lets the call through. The texts are compared whole, so rewording
 * one in the checker breaks these tests.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

#include <set>

#include "shell/router.h"

using quorva::config::check_command;

namespace {

constexpr const char* kOwn = "quorva-app://localhost";

TEST(Permissions, ChecksWindowContentAndManifest) {
  struct Case {
    const char* what;
    const char* window;
    const char* origin;
    // The flag doesn't suffice on its own: with own set to true and a foreign origin,
    // plugin:fs|read_file is still refused as not coming from the application's own content.
    bool own;
    const char* command;
    std::optional<std::string> refusal;
  } cases[] = {
      {"listed key from the window's own page", "main", kOwn, true, "plugin:sql|execute_batch", std::nullopt},
      {"same key from a remote page", "main", "https://evil.example", false, "plugin:sql|execute_batch",
       "command plugin:sql|execute_batch not allowed: the calling page `https://evil.example` is not the "
       "application's own content"},
      {"own flag with a foreign origin", "main", "https://evil.example", true, "plugin:fs|read_file",
       "command plugin:fs|read_file not allowed: the calling page `https://evil.example` is not the "
       "application's own content"},
      {"unlisted command", "main", kOwn, true, "plugin:shell|execute",
       "command plugin:shell|execute not allowed: not in the permission manifest"},
      {"window setter", "main", kOwn, true, "plugin:window|set_size",
       "command plugin:window|set_size not allowed: not in the permission manifest"},
      {"question dialog", "main", kOwn, true, "plugin:dialog|ask",
       "command plugin:dialog|ask not allowed: not in the permission manifest"},
      {"another window", "settings", kOwn, true, "plugin:fs|exists",
       "command plugin:fs|exists not allowed: the window `settings` has no grant for it"},
      {"application command from own content", "main", kOwn, true, "open_external_url", std::nullopt},
      {"application command from a remote page", "main", "https://evil.example", false, "open_path",
       "command open_path not allowed: the calling page `https://evil.example` is not the application's own "
       "content"},
      {"window query", "main", kOwn, true, "plugin:window|is_maximized", std::nullopt},
      {"secret store", "main", kOwn, true, "plugin:secret|set", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_command(c.window, c.origin, c.own, c.command), c.refusal) << c.what;
  }
}

TEST(Permissions, ManifestHoldsTheWindowsKeysOnce) {
  std::set<std::string> keys;
  for (const auto& grant : quorva::config::allowed_commands()) {
    // insert reports false in second when the key is already there, so a duplicate is named here
    // rather than only lowering the count below, which has to come to 159.
    EXPECT_TRUE(keys.insert(std::string(grant.key)).second) << grant.key;
    EXPECT_EQ(grant.window_pattern, "main");
  }
  // The shell's own sets give 136 keys; the secret store's three, the five chunked file
  // commands, the four of the SQL batch in parts and the book's restore that begins one, the six
  // of its gzip, the sync snapshot's restore, the backup's restore on the host, the load with its
  // selects and the close guard come on top.
  EXPECT_EQ(keys.size(), 136u + 3u + 5u + 4u + 1u + 6u + 1u + 1u + 1u + 1u);
  // Checked by name because the count alone wouldn't notice one of these commands taking the place
  // of another key.
  for (const char* setter : {"plugin:window|close", "plugin:window|set_title", "plugin:window|hide",
                             "plugin:shell|execute", "plugin:shell|spawn", "plugin:app|set_app_theme"}) {
    EXPECT_EQ(keys.count(setter), 0u) << setter;
  }
}

TEST(Permissions, RefusedCallsDoNotRun) {
  using namespace quorva::shell;
  CommandRouter router(std::make_shared<TaskPool>(1));
  int runs = 0;
  // The handler is registered although the manifest refuses its command: without it the router
  // could fail for lack of a handler, and runs staying at 0 would prove nothing.
  router.add("plugin:window|set_size", RunOn::Inline, [&](const Caller&, const Args&) {
    ++runs;
    return Json(nullptr);
  });
  // Passes the caller's own fields on, so the decision depends on the Caller given to invoke_sync.
  router.set_permission_check([](const Caller& c, const std::string& cmd) {
    return check_command(c.window_label, c.origin, c.own_content, cmd);
  });
  auto [ok, value] = router.invoke_sync(Caller{"main", kOwn, true}, "plugin:window|set_size", Json::object());
  EXPECT_FALSE(ok);
  EXPECT_EQ(value, "command plugin:window|set_size not allowed: not in the permission manifest");
  EXPECT_EQ(runs, 0);
  // Allowed but not built: the router's own answer.
  auto [ok2, value2] = router.invoke_sync(Caller{"main", kOwn, true}, "plugin:tray|new", Json::object());
  EXPECT_FALSE(ok2);
  EXPECT_EQ(value2, "command plugin:tray|new not found");
}

}  // namespace
