/*
 * Checks how the program makes itself the handler of its URL scheme: register_url_scheme writes or
 * repairs a desktop entry under data_home, then runs update-desktop-database and xdg-mime. Most
 * tests replace both tools by stubs that log their arguments, and compare the entry's text and the
 * log with what is expected. The last one uses the installed tools and follows a link through
 * xdg-open to a program. PATH is changed for the whole process and put back in TearDown.
 */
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

// A file that can't be opened reads as empty text; the last test counts on this where no program
// may have run.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Stub desktop tools on PATH that record their arguments.
struct DesktopEntryFixture : ::testing::Test {
  fs::path root;
  std::string old_path;
  SchemeRegistration reg;
  // Where the entry lands while the executable's file name is "quorva"; the name is derived from
  // it, so a test that changes the file name has to look elsewhere.
  fs::path entry;

  void SetUp() override {
    char tmpl[] = "/tmp/desktop-entry-XXXXXX";
    root = fs::canonical(g_mkdtemp(tmpl));
    fs::create_directories(root / "bin");
    for (const char* tool : {"update-desktop-database", "xdg-mime"}) {
      // Appends, so the log keeps the order of the calls. The stub needs nothing from PATH: the
      // shell has an absolute path and echo is built into it.
      std::ofstream(root / "bin" / tool)
          << "#!/bin/sh\necho \"" << tool << " $*\" >> '" << (root / "calls.txt").string() << "'\n";
      fs::permissions(root / "bin" / tool, fs::perms::owner_all);
    }
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Replaces PATH rather than extending it, so an installed tool can't run by accident and
    // removing a stub makes that tool truly missing.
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
  EXPECT_EQ(
      read(entry),
      "[Desktop Entry]\nType=Application\nName=Quorva\nExec=/opt/quorva/quorva %u\nIcon=app.quorva.Quorva\n"
      "Terminal=false\nMimeType=x-scheme-handler/quorva\nNoDisplay=true\n");
  // Read at once, without waiting: both tools have to be finished when register_url_scheme
  // returns, the database first and the default handler after it.
  EXPECT_EQ(read(root / "calls.txt"),
            "update-desktop-database " + (root / "share/applications").string() +
                "\nxdg-mime default quorva-handler.desktop x-scheme-handler/quorva\n");
}

// Repairs touch single keys and leave the rest, such as other groups and an icon already set. A
// missing type goes in front of the list: "text/plain;" becomes
// "x-scheme-handler/quorva;text/plain;". A missing icon is added at the end of the group.
TEST_F(DesktopEntryFixture, UpdatesOnlyWhatIsMissingOrWrong) {
  const std::string exec = "Exec=/opt/quorva/quorva %u\nIcon=mine\n";
  struct Case {
    std::string what;
    std::string before;
    std::string after;  // empty: untouched
  } cases[] = {
      {"type listed among others, right Exec, own icon",
       "# mine\n[Desktop Entry]\nName=Old\n" + exec + "MimeType=text/plain;x-scheme-handler/quorva;\n", ""},
      {"another type only, right Exec",
       "[Desktop Entry]\nName=Old\n" + exec + "MimeType=text/plain;\n[Extra]\nA=1\n",
       "[Desktop Entry]\nName=Old\n" + exec +
           "MimeType=x-scheme-handler/quorva;text/plain;\n\n[Extra]\nA=1\n"},
      {"no MimeType", "[Desktop Entry]\n" + exec,
       "[Desktop Entry]\n" + exec + "MimeType=x-scheme-handler/quorva;\n"},
      {"moved executable",
       "[Desktop Entry]\nExec=\"/old/quorva\" %u\nIcon=mine\nMimeType=x-scheme-handler/quorva\n",
       "[Desktop Entry]\n" + exec + "MimeType=x-scheme-handler/quorva\n"},
      {"quoted plain path of an earlier version, no icon",
       "[Desktop Entry]\nExec=\"/opt/quorva/quorva\" %u\nMimeType=x-scheme-handler/quorva\n",
       "[Desktop Entry]\nExec=/opt/quorva/quorva "
       "%u\nMimeType=x-scheme-handler/quorva\nIcon=app.quorva.Quorva\n"},
  };
  for (const auto& c : cases) {
    existing(c.before);
    EXPECT_EQ(register_url_scheme(reg), std::nullopt) << c.what;
    EXPECT_EQ(read(entry), c.after.empty() ? c.before : c.after) << c.what;
  }
}

// Inside the quotes a backslash goes before $, ", ` and \, while % is doubled because it starts a
// field code. "[" needs the quotes but no escape. The " %u" stays outside, or it would be taken as
// part of the path.
TEST_F(DesktopEntryFixture, QuotesOnlyPathsThatNeedItAndPrefersTheAppImage) {
  const struct {
    std::string path, exec;
  } cases[] = {
      {"/usr/bin/quorva", "/usr/bin/quorva %u"},
      {"/opt/квор.ва/quorva-1.0_x=y+z,@", "/opt/квор.ва/quorva-1.0_x=y+z,@ %u"},
      {"/opt/100%/quorva", "\"/opt/100%%/quorva\" %u"},
      {"/opt/q[1]/quorva", "\"/opt/q[1]/quorva\" %u"},
      {"/opt/My $App/100%/a\"b`c\\d", "\"/opt/My \\$App/100%%/a\\\"b\\`c\\\\d\" %u"},
  };
  for (const auto& c : cases) EXPECT_EQ(quorva::core::desktop_exec_value(c.path), c.exec) << c.path;
  // Every reserved character alone makes the path quoted.
  for (char c : std::string(" \t\n\"'\\><~|&;$*?#`()[%")) {
    // Checks only that the quotes open the value and close right after the path; how the character
    // itself is escaped is left to the table above.
    std::string value = quorva::core::desktop_exec_value(std::string("/opt/a") + c + "b");
    EXPECT_EQ(value.front(), '"') << value;
    EXPECT_TRUE(value.ends_with("b\" %u")) << value;
  }

  // With both paths set, the AppImage goes into Exec, but the entry is still named after the
  // executable, so it is found at the same place.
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
  // Removed so that the next call writes a new entry instead of repairing the one above.
  fs::remove(entry);
  EXPECT_EQ(register_url_scheme(reg), std::nullopt);
  // One backslash in the path is two after the quoting and four after the key file's string
  // escapes; the eight here are those four in a C++ literal.
  EXPECT_NE(read(entry).find("Exec=\"/opt/a\\\\\\\\b/quorva\" %u\n"), std::string::npos) << read(entry);
  EXPECT_EQ(register_url_scheme(reg), std::nullopt);  // the same value read back: untouched
}

// The entry's name reaches mimeapps.list through xdg-mime: a file name with a newline or ';' broke
// that file's lines (and so every default application) or listed a second, unknown entry.
TEST_F(DesktopEntryFixture, NamesTheEntryOnlyWithSafeCharacters) {
  // Only the file name counts, and only ASCII letters, digits, "-", "." and "_" are kept; each
  // other byte becomes "_". So "квор.ва", with two bytes a letter, gives eight underscores, the
  // dot and four more.
  const struct {
    std::string file, entry;
  } cases[] = {
      {"quorva", "quorva-handler.desktop"},
      {"Quorva-1.0_x86.64", "Quorva-1.0_x86.64-handler.desktop"},
      {"q;x", "q_x-handler.desktop"},
      {"q\n[Added Associations]\nx", "q__Added_Associations__x-handler.desktop"},
      {"my quorva=\\'\"$%", "my_quorva______-handler.desktop"},
      {"квор.ва", "________.____-handler.desktop"},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so an entry or a log line left by the one before can't satisfy the
    // checks.
    fs::remove_all(root / "share");
    fs::remove(root / "calls.txt");
    reg.executable = "/opt/a b/" + c.file;
    EXPECT_EQ(register_url_scheme(reg), std::nullopt) << c.file;
    EXPECT_TRUE(fs::exists(root / "share/applications" / c.entry)) << c.file;
    EXPECT_TRUE(
        read(root / "calls.txt").ends_with("xdg-mime default " + c.entry + " x-scheme-handler/quorva\n"))
        << read(root / "calls.txt");
  }
}

TEST_F(DesktopEntryFixture, Failures) {
  fs::remove(root / "bin/xdg-mime");
  EXPECT_EQ(register_url_scheme(reg), "failed to run xdg-mime: No such file or directory");
  // The entry is written before the tools run and stays when one of them fails.
  EXPECT_TRUE(fs::exists(entry));

  existing("this is not a desktop entry\n");
  // xdg-mime is still missing here, yet the error is about the entry: the existing file is read
  // before any tool is started.
  auto failure = register_url_scheme(reg);
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->starts_with("failed to read " + entry.string() + ": ")) << *failure;

  reg.executable.clear();
  // Reported although the broken entry is still there, so the path is checked before the file is
  // read.
  EXPECT_EQ(register_url_scheme(reg), "the executable's path is unknown");
}

// The written entry through the real desktop tools and xdg-open's generic mode (no named desktop,
// as under openbox, i3 or sway): the link reaches the program, or nothing runs. That mode takes the
// first word of Exec as a shell glob and without the desktop entry unescapes, so an unquoted
// "q[1]" or "100%%" ran another user's /tmp/q1 or /tmp/100%% program.
TEST_F(DesktopEntryFixture, OpensALinkThroughXdgOpenWithoutANamedDesktop) {
  if (!fs::exists("/usr/bin/xdg-open")) GTEST_SKIP() << "xdg-utils is not installed";
  const struct {
    // `folder` holds the real program; `decoy` is the folder reached when Exec's first word is
    // misread: "q[1]" as a glob matches "q1", and an escaped "100%%" that is not unescaped names a
    // folder of that name.
    std::string folder, decoy;
    bool opens;
  } cases[] = {
      {"app", "", true},
      {"q[1]", "q1", false},
      {"100%", "100%%", false},
      {"my app", "", false},
  };
  const std::string config = (root / "config").string(), data = (root / "share").string();
  const std::string opened = (root / "opened.txt").string();
  const std::string home = "HOME=" + root.string(), config_home = "XDG_CONFIG_HOME=" + config,
                    data_home = "XDG_DATA_HOME=" + data,
                    data_dirs = "XDG_DATA_DIRS=" + (root / "none").string();
  // The child's whole environment, so no variable naming a desktop gets through, and the data
  // folders leave only the entry under root to be found. The pointers lead into the strings above,
  // which have to outlive the spawn.
  const char* envp[] = {
      "PATH=/usr/bin:/bin", home.c_str(), config_home.c_str(), data_home.c_str(), data_dirs.c_str(),
      "DISPLAY=:999",       nullptr};
  for (const auto& c : cases) {
    fs::remove_all(root / "share");
    fs::remove(opened);
    const fs::path program = root / c.folder / "quorva";
    auto script = [&](const fs::path& path, const std::string& who) {
      fs::create_directories(path.parent_path());
      std::ofstream(path) << "#!/bin/sh\necho " << who << " \"$@\" > '" << opened << "'\n";
      fs::permissions(path, fs::perms::owner_all);
    };
    script(program, "program");
    if (!c.decoy.empty()) script(root / c.decoy / "quorva", "decoy");
    // The real tools are needed here, not the fixture's stubs.
    setenv("PATH", "/usr/bin:/bin", 1);
    // Lets xdg-mime record the default under root, where xdg-open is told to look, and not in the
    // settings of the user running the tests.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    reg.executable = program.string();
    EXPECT_EQ(register_url_scheme(reg), std::nullopt) << c.folder;
    unsetenv("XDG_CONFIG_HOME");

    const char* argv[] = {"/usr/bin/xdg-open", "quorva://oauth/return?code=1", nullptr};
    gint status = -1;
    // Tells only that xdg-open was started; how it ended is in `status`.
    ASSERT_TRUE(
        g_spawn_sync(root.c_str(), const_cast<gchar**>(argv), const_cast<gchar**>(envp),
                     static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, nullptr, &status, nullptr));
    // Where the program can't be reached, xdg-open itself has to fail: ending with 0 without
    // opening anything would hide the lost link from the caller.
    EXPECT_EQ(g_spawn_check_wait_status(status, nullptr), c.opens) << c.folder << ": " << status;
    EXPECT_EQ(read(opened), c.opens ? "program quorva://oauth/return?code=1\n" : "") << c.folder;
  }
}

}  // namespace
