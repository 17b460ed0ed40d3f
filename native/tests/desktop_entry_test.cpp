#include "core/desktop_entry.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using quorva::core::register_url_scheme;
using quorva::core::SchemeRegistration;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Stub desktop tools on PATH that record their arguments.
struct DesktopEntryFixture : ::testing::Test {
  fs::path root;
  std::string old_path;
  SchemeRegistration reg;
  fs::path entry;

  void SetUp() override {
    char tmpl[] = "/tmp/desktop-entry-XXXXXX";
    root = fs::canonical(g_mkdtemp(tmpl));
    fs::create_directories(root / "bin");
    for (const char* tool : {"update-desktop-database", "xdg-mime"}) {
      std::ofstream(root / "bin" / tool)
          << "#!/bin/sh\necho \"" << tool << " $*\" >> '" << (root / "calls.txt").string() << "'\n";
      fs::permissions(root / "bin" / tool, fs::perms::owner_all);
    }
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (root / "bin").c_str(), 1);
    reg.executable = "/opt/quorva/quorva";
    reg.data_home = root / "share";
    entry = root / "share/applications/quorva-handler.desktop";
  }
  void TearDown() override {
    setenv("PATH", old_path.c_str(), 1);
    fs::remove_all(root);
  }
  void existing(const std::string& text) {
    fs::create_directories(entry.parent_path());
    std::ofstream(entry) << text;
  }
};

TEST_F(DesktopEntryFixture, WritesTheTemplateAndRunsTheTools) {
  EXPECT_EQ(register_url_scheme(reg), std::nullopt);
  EXPECT_EQ(read(entry),
            "[Desktop Entry]\nType=Application\nName=Quorva\nExec=\"/opt/quorva/quorva\" %u\nTerminal=false\n"
            "MimeType=x-scheme-handler/quorva\nNoDisplay=true\n");
  EXPECT_EQ(read(root / "calls.txt"),
            "update-desktop-database " + (root / "share/applications").string() +
                "\nxdg-mime default quorva-handler.desktop x-scheme-handler/quorva\n");
}

TEST_F(DesktopEntryFixture, UpdatesOnlyWhatIsMissingOrWrong) {
  const std::string exec = "Exec=\"/opt/quorva/quorva\" %u\n";
  struct Case {
    std::string what;
    std::string before;
    std::string after;  // empty: untouched
  } cases[] = {
      {"type listed among others, right Exec",
       "# mine\n[Desktop Entry]\nName=Old\n" + exec + "MimeType=text/plain;x-scheme-handler/quorva;\n", ""},
      {"another type only, right Exec",
       "[Desktop Entry]\nName=Old\n" + exec + "MimeType=text/plain;\n[Extra]\nA=1\n",
       "[Desktop Entry]\nName=Old\n" + exec +
           "MimeType=x-scheme-handler/quorva;text/plain;\n\n[Extra]\nA=1\n"},
      {"no MimeType", "[Desktop Entry]\n" + exec,
       "[Desktop Entry]\n" + exec + "MimeType=x-scheme-handler/quorva;\n"},
      {"moved executable", "[Desktop Entry]\nExec=\"/old/quorva\" %u\nMimeType=x-scheme-handler/quorva\n",
       "[Desktop Entry]\n" + exec + "MimeType=x-scheme-handler/quorva\n"},
  };
  for (const auto& c : cases) {
    existing(c.before);
    EXPECT_EQ(register_url_scheme(reg), std::nullopt) << c.what;
    EXPECT_EQ(read(entry), c.after.empty() ? c.before : c.after) << c.what;
  }
}

TEST_F(DesktopEntryFixture, QuotesAwkwardPathsAndPrefersTheAppImage) {
  EXPECT_EQ(quorva::core::desktop_exec_value("/opt/My $App/100%/a\"b`c\\d"),
            "\"/opt/My \\$App/100%%/a\\\"b\\`c\\\\d\" %u");
  reg.appimage = "/home/u/Apps/Quorva 1.0.AppImage";
  EXPECT_EQ(register_url_scheme(reg), std::nullopt);
  GKeyFile* keys = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(keys, entry.c_str(), G_KEY_FILE_NONE, nullptr));
  gchar* value = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
  EXPECT_STREQ(value, "\"/home/u/Apps/Quorva 1.0.AppImage\" %u");
  g_free(value);
  g_key_file_free(keys);

  // A backslash survives both the string escapes and the quoting.
  reg.appimage = "/opt/a\\b/quorva";
  fs::remove(entry);
  EXPECT_EQ(register_url_scheme(reg), std::nullopt);
  EXPECT_NE(read(entry).find("Exec=\"/opt/a\\\\\\\\b/quorva\" %u\n"), std::string::npos) << read(entry);
  EXPECT_EQ(register_url_scheme(reg), std::nullopt);  // the same value read back: untouched
}

TEST_F(DesktopEntryFixture, Failures) {
  fs::remove(root / "bin/xdg-mime");
  EXPECT_EQ(register_url_scheme(reg), "failed to run xdg-mime: No such file or directory");
  EXPECT_TRUE(fs::exists(entry));

  existing("this is not a desktop entry\n");
  auto failure = register_url_scheme(reg);
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->starts_with("failed to read " + entry.string() + ": ")) << *failure;

  reg.executable.clear();
  EXPECT_EQ(register_url_scheme(reg), "the executable's path is unknown");
}

}  // namespace
