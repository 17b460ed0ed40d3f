/*
 * Runs the plugin:fs commands through a router and a Host set up on a throwaway home folder, then
 * checks the answer, a success flag with a JSON value, and what is left on disk. The folders must
 * exist before the Host is built and the file service registered on it. A restart is acted out by
 * a second router and Host over the same paths, which share the files on disk with the first,
 * among them the downloads record under .host. Files the tests write directly, not through a
 * command, stand for the user's or for leftovers. The chunk tests add the sequence of begin,
 * chunks, and commit or abort, tied together by a handle.
 */
#include "fs_scope/fs_scope.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "services/services.h"
#include "shell/files.h"

using namespace quorva::shell;
namespace fs = std::filesystem;

namespace {

// The home folder lies one level below root, so a test can put files beside it that are out of
// scope and still go away with root. The host is declared after the router it is built on and is
// therefore destroyed first.
struct FsFixture : ::testing::Test {
  fs::path root;
  AppPaths paths;
  std::shared_ptr<TaskPool> pool = std::make_shared<TaskPool>(2);
  CommandRouter router{pool};
  std::unique_ptr<Host> host;
  // The commands in these tests are invoked as this one caller, also on the second router that
  // plays the next run, so a refusal comes from the path or the arguments and not from a change of
  // caller.
  Caller own{"main", "quorva-app://localhost", true};

  void SetUp() override {
    char tmpl[] = "/tmp/fs-scope-XXXXXX";
    // Resolving the temporary path first means that the paths built from it contain no links but
    // those a test makes itself. The error texts quote paths in full, so a path that changed on
    // resolving would not compare equal.
    root = fs::canonical(g_mkdtemp(tmpl));
    paths = make_paths(root / "home");
    host = std::make_unique<Host>(router, paths, true);
    register_fs_service(*host);
  }
  void TearDown() override { fs::remove_all(root); }
  // Static, so that a test can lay out a second home on which no host has started. The log folder
  // lies inside local_data, and data is the same folder as local_data. database_dir and
  // webview_data are only named here, not created.
  static AppPaths make_paths(const fs::path& home) {
    AppPaths paths;
    paths.home = home;
    paths.data_home = paths.home / ".local/share";
    paths.local_data = paths.data_home / "Quorva";
    paths.data = paths.local_data;
    paths.config = paths.home / ".config/Quorva";
    paths.cache = paths.home / ".cache/Quorva";
    paths.log = paths.local_data / "logs";
    paths.download = paths.home / "Downloads";
    paths.database_dir = paths.local_data / "database";
    paths.webview_data = paths.local_data / "webview";
    for (const auto& p : {paths.local_data, paths.config, paths.cache, paths.log, paths.download}) {
      fs::create_directories(p);
    }
    return paths;
  }

  // Writes past the commands, so the application has no part in the file and no record of it. An
  // existing file is truncated and rewritten in place; it is not replaced by a new one.
  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  // Waits for the answer: true with the result, or false with the error text as a JSON string,
  // which is why whole pairs can be compared below.
  std::pair<bool, Json> call(const std::string& cmd, Json args) { return router.invoke_sync(own, cmd, args); }
  // A missing file reads as an empty string, so tests that care about absence ask fs::exists
  // instead.
  static std::string slurp_text(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(FsFixture, ScopeAdmitsTheSixFoldersOnly) {
  // The secret file really exists, so the refusals that lead to it cannot be explained by a
  // missing file.
  write(root / "outside/secret.txt", "x");
  fs::create_symlink(root / "outside", paths.local_data / "link-out");
  fs::create_symlink(paths.download, paths.local_data / "link-in");
  // The first `..` case climbs Quorva, share, .local and home, which ends in root and reaches the
  // secret file. In the second, new/.. cancels out and two more steps up end at .local/.bashrc; as
  // new does not exist, the system could not resolve that path, so the check has to handle the
  // dots without it. The -evil case fails a plain comparison of leading characters.
  struct Case {
    std::string what;
    fs::path path;
    bool allowed;
  } cases[] = {
      {"local data itself", paths.local_data, true},
      {"config", paths.config / "settings.json", true},
      {"cache", paths.cache / "x", true},
      {"log", paths.log / "quorva.log", true},
      {"download", paths.download / "report.xlsx", true},
      {"several levels below local data", paths.local_data / "a/b/c/d", true},
      {"`..` escape", paths.local_data.string() + "/../../../../outside/secret.txt", false},
      {"`..` through a missing folder", paths.local_data.string() + "/new/../../../.bashrc", false},
      {"a link that leads out", paths.local_data / "link-out/secret.txt", false},
      {"a link that leads into another folder", paths.local_data / "link-in/report.xlsx", true},
      {"the home folder", paths.home / ".bashrc", false},
      {"the data home beside the folder", paths.data_home / "applications/x.desktop", false},
      {"a name that only starts like a folder", paths.local_data.string() + "-evil/x", false},
      {"relative", "Quorva/x", false},
  };
  FsScope& scope = fs_scope(*host);
  for (const auto& c : cases) {
    // check reports a refusal by throwing and otherwise returns, so the flag starts as true and
    // only the exception clears it. Several allowed paths do not exist yet: a missing file is no
    // reason to refuse a write.
    bool allowed = true;
    try {
      scope.check(c.path.string(), Access::Write);
    } catch (const CommandError&) {
      allowed = false;
    }
    EXPECT_EQ(allowed, c.allowed) << c.what << ": " << c.path;
  }
}

TEST_F(FsFixture, DialogGrantsOpenOneFileForTheRun) {
  write(root / "elsewhere/import.csv", "a;b");
  write(root / "elsewhere/other.csv", "c");
  const std::string picked = (root / "elsewhere/import.csv").string();
  // Before the grant even reading is refused, which shows that the later success comes from the
  // grant and not from the folder.
  auto [ok, refused] = call("plugin:fs|read_text_file", {{"path", picked}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(refused, "path not allowed: " + picked + " is outside the application's folders");

  // A read grant opens this path for reading only: writing to it stays refused, and so does the
  // neighbour in the same folder.
  fs_scope(*host).grant(picked, Access::Read);
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", picked}}), std::make_pair(true, Json("a;b")));
  EXPECT_FALSE(call("plugin:fs|write_text_file", {{"path", picked}, {"text", "x"}}).first);
  EXPECT_FALSE(call("plugin:fs|read_text_file", {{"path", (root / "elsewhere/other.csv").string()}}).first);

  const std::string target = (root / "elsewhere/report.xlsx").string();
  // The file does not exist yet, as with a save dialog. The write grant also covers reading the
  // file back.
  fs_scope(*host).grant(target, Access::Write);
  EXPECT_TRUE(call("plugin:fs|write_text_file", {{"path", target}, {"text", "xlsx"}}).first);
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", target}}), std::make_pair(true, Json("xlsx")));
}

TEST_F(FsFixture, FileCommandsWorkInsideTheScope) {
  // Neither attachments nor book-1 exists, so the mkdir below needs recursive to make both levels.
  const std::string dir = (paths.local_data / "attachments/book-1").string();
  const std::string file = dir + "/ab.bin";
  EXPECT_EQ(call("plugin:fs|mkdir", {{"path", dir}, {"recursive", true}}),
            std::make_pair(true, Json(nullptr)));
  EXPECT_EQ(call("plugin:fs|exists", {{"path", file}}), std::make_pair(true, Json(false)));
  // "AAEC/w==" is the bytes 0, 1, 2, 255.
  EXPECT_TRUE(call("plugin:fs|write_file", {{"path", file}, {"data", "AAEC/w=="}}).first);
  EXPECT_EQ(call("plugin:fs|read_file", {{"path", file}}), std::make_pair(true, Json("AAEC/w==")));
  EXPECT_EQ(call("plugin:fs|size", {{"path", file}}), std::make_pair(true, Json(4)));
  EXPECT_EQ(call("plugin:fs|stat", {{"path", file}}).second["isFile"], true);
  EXPECT_TRUE(call("plugin:fs|write_text_file", {{"path", dir + "/t.txt"}, {"text", "ab"}}).first);
  EXPECT_TRUE(
      call("plugin:fs|write_text_file", {{"path", dir + "/t.txt"}, {"text", "c"}, {"append", true}}).first);
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", dir + "/t.txt"}}).second, "abc");
  // The size of a folder is the sum of its files: 4 bytes in ab.bin and the 3 of "abc" in t.txt.
  EXPECT_EQ(call("plugin:fs|size", {{"path", dir}}).second, 7);

  EXPECT_TRUE(call("plugin:fs|copy_file", {{"fromPath", file}, {"toPath", dir + "/copy.bin"}}).first);
  EXPECT_TRUE(
      call("plugin:fs|rename", {{"oldPath", dir + "/copy.bin"}, {"newPath", dir + "/moved.bin"}}).first);
  // Entries are checked by position, so read_dir has to answer them sorted by name and not in the
  // order the file system gives. The copy was renamed, hence three names and no copy.bin.
  Json listing = call("plugin:fs|read_dir", {{"path", dir}}).second;
  ASSERT_EQ(listing.size(), 3u) << listing.dump();  // no temporary files left behind
  EXPECT_EQ(listing[0]["name"], "ab.bin");
  EXPECT_EQ(listing[1]["name"], "moved.bin");
  EXPECT_EQ(listing[2]["name"], "t.txt");

  EXPECT_TRUE(call("plugin:fs|remove", {{"path", file}}).first);
  // The second remove of the same file fails: a missing file is an error, not a success with
  // nothing to do. The text joins the action, the path as given and the system's message.
  EXPECT_EQ(call("plugin:fs|remove", {{"path", file}}),
            std::make_pair(false, Json("failed to remove " + file + ": No such file or directory")));
  // Without recursive a folder that still holds moved.bin and t.txt is left alone.
  EXPECT_FALSE(call("plugin:fs|remove", {{"path", dir}}).first);  // not empty
  EXPECT_TRUE(call("plugin:fs|remove", {{"path", dir}, {"recursive", true}}).first);
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(call("plugin:fs|read_file", {{"path", file}}),
            std::make_pair(false, Json("failed to read " + file + ": No such file or directory")));
  EXPECT_FALSE(call("plugin:fs|write_file", {{"path", file}, {"data", "not base64!"}}).first);
}

TEST_F(FsFixture, RemovingALinkRemovesTheLinkNotItsTarget) {
  write(root / "outside/keep.txt", "keep");
  const fs::path link = paths.local_data / "link.txt";
  fs::create_symlink(root / "outside/keep.txt", link);
  // Reading follows the link and is judged by where it leads, outside the scope. Removing is
  // judged by where the link itself lies, so the same path is refused for one and accepted for the
  // other.
  EXPECT_FALSE(call("plugin:fs|read_text_file", {{"path", link.string()}}).first);
  EXPECT_TRUE(call("plugin:fs|remove", {{"path", link.string()}}).first);
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(root / "outside/keep.txt"));
}

}  // namespace

namespace {

std::string b64(const std::string& bytes) { return encode_base64(bytes); }

// Puts the target into a folder of its own, so that counting the entries there shows a write's
// temporary file, which lies beside its target.
struct ChunkFixture : FsFixture {
  std::string target;
  void SetUp() override {
    // Must come first: it fills in paths and registers the commands this fixture uses.
    FsFixture::SetUp();
    fs::create_directories(paths.local_data / "snapshots");
    target = (paths.local_data / "snapshots/backup.qvb").string();
  }
  // Adds a test failure when the write is refused and then returns -1 instead of reading a number
  // out of the error text, which would throw.
  int64_t begin(Json args) {
    auto [ok, handle] = call("plugin:fs|write_file_begin", args);
    EXPECT_TRUE(ok) << handle;
    return ok ? handle.get<int64_t>() : -1;
  }
  // Counts hidden names too, and the temporary files begin with a dot.
  size_t entries() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(paths.local_data / "snapshots")) ++n;
    return n;
  }
  static std::string slurp(const std::string& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(ChunkFixture, ChunksAreWrittenAsideAndPutInPlaceOnCommit) {
  write(target, "old");
  // Two chunks of exactly the largest size must pass, as the limit is inclusive; one byte more is
  // refused in the next test. Different letters show a swapped or repeated chunk.
  const std::string a(kMaxChunkBytes, 'a'), b(kMaxChunkBytes, 'b');
  int64_t h = begin({{"path", target}});
  EXPECT_EQ(call("plugin:fs|write_file_chunk", {{"handle", h}, {"data", b64(a)}}),
            std::make_pair(true, Json(nullptr)));
  EXPECT_TRUE(call("plugin:fs|write_file_chunk", {{"handle", h}, {"data", b64(b)}}).first);
  EXPECT_TRUE(call("plugin:fs|write_file_chunk", {{"handle", h}, {"data", b64("end")}}).first);
  EXPECT_EQ(slurp(target), "old");  // nothing shows before the commit
  EXPECT_EQ(entries(), 2u);         // the file and its temporary neighbour
  EXPECT_EQ(call("plugin:fs|write_file_commit", {{"handle", h}}), std::make_pair(true, Json(nullptr)));
  EXPECT_EQ(entries(), 1u);
  EXPECT_EQ(fs::file_size(target), 2 * kMaxChunkBytes + 3);
  // Comparing the whole content proves the order of the chunks, which the size cannot. The read
  // that follows starts at the last b, one byte before the end of the second chunk, and asks for 8
  // bytes where 4 are left: it gets "bend", a short answer and not an error, together with the
  // size of the whole file.
  EXPECT_EQ(slurp(target), a + b + "end");
  // Read back by offset and length across a chunk's border.
  EXPECT_EQ(call("plugin:fs|read_file_chunk",
                 {{"path", target}, {"offset", 2 * kMaxChunkBytes - 1}, {"length", 8}}),
            std::make_pair(true, Json{{"data", b64("bend")}, {"size", 2 * kMaxChunkBytes + 3}}));
}

TEST_F(ChunkFixture, AnAbortedOrFailedWriteLeavesTheOldFileAndNoTrace) {
  write(target, "old");
  // The expected text for a handle that is no longer known, completed with its number in the loop.
  // A finished write and an unknown one are answered alike.
  const std::string ended =
      "invalid args `handle` for command `plugin:fs|write_file_chunk`: no write in progress with handle ";
  // Each case gets the handle of a write in progress and brings it to an end in its own way; the
  // loop then makes the same checks for all of them.
  struct Case {
    std::string what;
    std::function<void(int64_t)> end;
  } cases[] = {
      {"aborted",
       [&](int64_t h) {
         EXPECT_TRUE(call("plugin:fs|write_file_abort", {{"handle", h}}).first);
       }},
      {"a chunk that is no Base64",
       [&](int64_t h) {
         // A chunk that cannot be decoded ends the whole write. It is not skipped, since a file
         // with a hole in it could otherwise be committed.
         EXPECT_FALSE(call("plugin:fs|write_file_chunk", {{"handle", h}, {"data", "!!"}}).first);
       }},
      {"a chunk over the limit",
       [&](int64_t h) {
         // One byte over kMaxChunkBytes, counted after decoding: the Base64 text of a chunk of the
         // permitted size is longer than that and still passes.
         EXPECT_FALSE(call("plugin:fs|write_file_chunk",
                           {{"handle", h}, {"data", b64(std::string(kMaxChunkBytes + 1, 'x'))}})
                          .first);
       }},
      {"the disk refuses the bytes",
       [&](int64_t h) {
         // A file size limit stands in for a full disk.
         struct rlimit old {
         }, small{1 << 20, 1 << 20};
         ::getrlimit(RLIMIT_FSIZE, &old);
         // By default SIGXFSZ ends the process when a write passes the limit. With the signal
         // ignored, the write fails with EFBIG instead, and the command can report it.
         auto was = ::signal(SIGXFSZ, SIG_IGN);
         ::setrlimit(RLIMIT_FSIZE, &small);
         // The temporary file already holds the 3 bytes of "new". The limit is 1048576 bytes and
         // this chunk brings 2097152 more, so the write cannot be completed.
         auto answer =
             call("plugin:fs|write_file_chunk", {{"handle", h}, {"data", b64(std::string(2 << 20, 'x'))}});
         ::setrlimit(RLIMIT_FSIZE, &old);
         ::signal(SIGXFSZ, was);
         // The error names the target the page asked for and not the temporary file that was being
         // written.
         EXPECT_EQ(answer, std::make_pair(false, Json("failed to write " + target + ": File too large")));
       }},
  };
  for (const auto& c : cases) {
    int64_t h = begin({{"path", target}});
    // A first chunk is accepted, so there is real data in the temporary file that the ending has
    // to throw away.
    EXPECT_TRUE(call("plugin:fs|write_file_chunk", {{"handle", h}, {"data", b64("new")}}).first) << c.what;
    c.end(h);
    // After any of the endings the handle is gone, and a further chunk must not start or revive a
    // write.
    EXPECT_EQ(call("plugin:fs|write_file_chunk", {{"handle", h}, {"data", b64("x")}}),
              std::make_pair(false, Json(ended + std::to_string(h))))
        << c.what;
    // Nor can the half-written file be committed. The old content is still in place, and the one
    // entry left is the target itself.
    EXPECT_FALSE(call("plugin:fs|write_file_commit", {{"handle", h}}).first) << c.what;
    EXPECT_EQ(slurp(target), "old") << c.what;
    EXPECT_EQ(entries(), 1u) << c.what;
  }
}

TEST_F(ChunkFixture, BeginChecksTheScopeAndBoundsTheWritesInProgress) {
  EXPECT_EQ(call("plugin:fs|write_file_begin", {{"path", (root / "outside.bin").string()}}),
            std::make_pair(false, Json("path not allowed: " + (root / "outside.bin").string() +
                                       " is outside the application's folders")));
  // With create set to false, a missing target is refused at once, before the page has sent any
  // data.
  EXPECT_EQ(call("plugin:fs|write_file_begin", {{"path", target}, {"create", false}}),
            std::make_pair(false, Json("failed to write " + target + ": No such file or directory")));
  std::vector<int64_t> handles;
  // Each write gets its own target name, so the limit counts writes in progress and is not about
  // two writes to one file.
  for (size_t i = 0; i < kMaxChunkedWrites; ++i)
    handles.push_back(begin({{"path", target + std::to_string(i)}}));
  // The message carries the limit as a number, so this line has to change together with
  // kMaxChunkedWrites.
  EXPECT_EQ(call("plugin:fs|write_file_begin", {{"path", target}}),
            std::make_pair(false, Json("failed to write " + target + ": 16 writes are in progress already")));
  // An abort gives its place back at once, so the begin that was just refused now succeeds.
  EXPECT_TRUE(call("plugin:fs|write_file_abort", {{"handle", handles.back()}}).first);
  EXPECT_TRUE(call("plugin:fs|write_file_begin", {{"path", target}}).first);
}

}  // namespace

namespace {

// The scope's folders themselves, and the user's own files in Downloads: the page removed the
// Downloads folder with everything in it, moved it away, and wrote its bytes beside it into the
// home folder.
TEST_F(FsFixture, ScopeFoldersAndTheUsersDownloadsAreKept) {
  const fs::path dl = paths.download;
  // Both Downloads files are written directly, so no command made them and no dialog picked them.
  // The attachments file lies in the application's own folder, where such a distinction is not
  // made.
  write(dl / "mine.pdf", "the user's");
  write(dl / "folder/inside.txt", "the user's too");
  write(paths.local_data / "attachments/ab/x.bin", "ours");
  // The tail of the refusal for a scope folder itself. It is expected for each such folder in the
  // table, as source or as target, and whether or not the request was recursive.
  const std::string root_refused =
      " is one of the application's folders, which are never removed, moved or "
      "written as a file";
  const std::string not_ours = " is not a file the application wrote or the user picked";
  // Builds the expected text from the plain path. The cases with a trailing slash or "/." expect
  // the same text, so the path has to be normalized before it is compared and quoted.
  auto refused = [](const fs::path& p, const std::string& why) {
    return "path not allowed: " + p.string() + why;
  };
  // The rename and copy cases expect the error to name the side that is at fault: for a rename
  // from attachments onto Downloads that is the target, for one from Downloads into local data the
  // source.
  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  } cases[] = {
      {"plugin:fs|remove", {{"path", dl.string()}, {"recursive", true}}, refused(dl, root_refused)},
      {"plugin:fs|remove", {{"path", dl.string() + "/"}}, refused(dl, root_refused)},
      {"plugin:fs|remove",
       {{"path", paths.local_data.string()}, {"recursive", true}},
       refused(paths.local_data, root_refused)},
      {"plugin:fs|remove",
       {{"path", paths.log.string()}, {"recursive", true}},
       refused(paths.log, root_refused)},
      {"plugin:fs|remove",
       {{"path", paths.config.string() + "/."}, {"recursive", true}},
       refused(paths.config, root_refused)},
      {"plugin:fs|rename",
       {{"oldPath", dl.string()}, {"newPath", (paths.local_data / "dl").string()}},
       refused(dl, root_refused)},
      {"plugin:fs|rename",
       {{"oldPath", (paths.local_data / "attachments").string()}, {"newPath", dl.string()}},
       refused(dl, root_refused)},
      {"plugin:fs|rename",
       {{"oldPath", paths.cache.string()}, {"newPath", (paths.local_data / "c").string()}},
       refused(paths.cache, root_refused)},
      {"plugin:fs|write_file", {{"path", dl.string()}, {"data", "AA=="}}, refused(dl, root_refused)},
      {"plugin:fs|write_text_file",
       {{"path", paths.local_data.string()}, {"text", "x"}},
       refused(paths.local_data, root_refused)},
      {"plugin:fs|write_file_begin", {{"path", dl.string()}}, refused(dl, root_refused)},
      {"plugin:fs|copy_file",
       {{"fromPath", (dl / "mine.pdf").string()}, {"toPath", paths.cache.string()}},
       refused(paths.cache, root_refused)},
      // A folder goes with what it holds only inside the application's own folders.
      {"plugin:fs|remove",
       {{"path", (dl / "folder").string()}, {"recursive", true}},
       "path not allowed: " + (dl / "folder").string() +
           " is a folder outside the application's own folders, which is never removed with what it holds"},
      {"plugin:fs|remove", {{"path", (dl / "mine.pdf").string()}}, refused(dl / "mine.pdf", not_ours)},
      // A NUL ends the name the system sees: the command would act on the file before it, and its
      // error text was cut short there.
      {"plugin:fs|write_text_file",
       {{"path", (dl / "mine.pdf").string() + std::string(1, '\0') + ".csv"}, {"text", "x"}},
       "path not allowed: `" + (dl / "mine.pdf").string() + "\\0.csv` holds a NUL character"},
      {"plugin:fs|write_text_file",
       {{"path", (dl / "new.txt").string() + std::string(1, '\0') + ".csv"}, {"text", "x"}},
       "path not allowed: `" + (dl / "new.txt").string() + "\\0.csv` holds a NUL character"},
      {"plugin:fs|remove",
       {{"path", (dl / "mine.pdf").string() + std::string(1, '\0')}},
       "path not allowed: `" + (dl / "mine.pdf").string() + "\\0` holds a NUL character"},
      {"plugin:fs|remove",
       {{"path", (dl / "folder/inside.txt").string()}},
       refused(dl / "folder/inside.txt", not_ours)},
      {"plugin:fs|write_file",
       {{"path", (dl / "mine.pdf").string()}, {"data", "AA=="}},
       refused(dl / "mine.pdf", not_ours)},
      {"plugin:fs|write_text_file",
       {{"path", (dl / "mine.pdf").string()}, {"text", "x"}, {"append", true}},
       refused(dl / "mine.pdf", not_ours)},
      {"plugin:fs|write_file_begin",
       {{"path", (dl / "mine.pdf").string()}},
       refused(dl / "mine.pdf", not_ours)},
      {"plugin:fs|copy_file",
       {{"fromPath", (paths.local_data / "attachments/ab/x.bin").string()},
        {"toPath", (dl / "mine.pdf").string()}},
       refused(dl / "mine.pdf", not_ours)},
      {"plugin:fs|rename",
       {{"oldPath", (dl / "mine.pdf").string()}, {"newPath", (dl / "moved.pdf").string()}},
       refused(dl / "mine.pdf", not_ours)},
      {"plugin:fs|rename",
       {{"oldPath", (dl / "folder").string()}, {"newPath", (dl / "f2").string()}},
       refused(dl / "folder", not_ours)},
  };
  // None of the commands may change anything, so the cases share one set of files, and the checks
  // after the loop cover them all together.
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.cmd, c.args), std::make_pair(false, Json(c.error))) << c.cmd << " " << c.args.dump();
  }
  EXPECT_EQ(slurp_text(dl / "mine.pdf"), "the user's");
  EXPECT_EQ(slurp_text(dl / "folder/inside.txt"), "the user's too");
  // This is the part of the name before the NUL, the file the system would have created had the
  // path been passed on.
  EXPECT_FALSE(fs::exists(dl / "new.txt"));
  // A replacing write puts its temporary file beside the target, under the target's name with a
  // dot before it. For Downloads itself that place would be the home folder.
  for (const auto& e : fs::directory_iterator(paths.home)) {
    EXPECT_EQ(e.path().filename().string().find(".Downloads.tmp-"), std::string::npos) << e.path();
  }

  // What the page wrote there, now or in an earlier run, and what the user picked, it may
  // replace, move and remove; its own folders it may clear at any depth.
  const std::string made = (dl / "export.csv").string();
  // The first write creates the file and makes it known; the append and the later steps work only
  // because of that.
  EXPECT_TRUE(call("plugin:fs|write_text_file", {{"path", made}, {"text", "a;b"}}).first);
  EXPECT_TRUE(call("plugin:fs|write_text_file", {{"path", made}, {"text", "c"}, {"append", true}}).first);
  // The permission follows the file through the rename: the write to the new name is accepted,
  // although no write created that name.
  EXPECT_TRUE(call("plugin:fs|rename", {{"oldPath", made}, {"newPath", made + ".2"}}).first);
  EXPECT_TRUE(call("plugin:fs|write_text_file", {{"path", made + ".2"}, {"text", "d"}}).first);
  // A folder made by the page may receive files, but it does not become removable itself, as the
  // next run checks with r.csv gone and the folder empty.
  EXPECT_TRUE(call("plugin:fs|mkdir", {{"path", (dl / "ours").string()}}).first);
  EXPECT_TRUE(
      call("plugin:fs|write_text_file", {{"path", (dl / "ours/r.csv").string()}, {"text", "x"}}).first);
  EXPECT_TRUE(
      call("plugin:fs|write_text_file", {{"path", (dl / "earlier.csv").string()}, {"text", "x"}}).first);
  // Moved into Downloads from its own folders: made there by the page as well.
  EXPECT_TRUE(
      call("plugin:fs|write_text_file", {{"path", (paths.cache / "m.csv").string()}, {"text", "x"}}).first);
  // The source was written in the cache folder, which is not Downloads, so the rename itself has
  // to make the new name known.
  EXPECT_TRUE(call("plugin:fs|rename",
                   {{"oldPath", (paths.cache / "m.csv").string()}, {"newPath", (dl / "m.csv").string()}})
                  .first);
  EXPECT_TRUE(call("plugin:fs|remove", {{"path", (dl / "m.csv").string()}}).first);
  {
    // A new run finds the record.
    CommandRouter next_router{pool};
    // The second host shares only the pool and the folders with the first. What it knows about
    // Downloads has to come from disk.
    Host next(next_router, paths, true);
    register_fs_service(next);
    auto later = [&](const std::string& cmd, Json args) { return next_router.invoke_sync(own, cmd, args); };
    EXPECT_TRUE(later("plugin:fs|remove", {{"path", (dl / "ours/r.csv").string()}}).first);
    // A folder is never removed or moved through the record.
    EXPECT_EQ(later("plugin:fs|remove", {{"path", (dl / "ours").string()}}),
              std::make_pair(false, Json(refused(dl / "ours", not_ours))));
    EXPECT_TRUE(later("plugin:fs|remove", {{"path", (dl / "earlier.csv").string()}}).first);
    // The user's file is still refused in the new run, so the record does not simply admit
    // whatever lies in Downloads.
    EXPECT_FALSE(later("plugin:fs|remove", {{"path", (dl / "mine.pdf").string()}}).first);
  }
  EXPECT_TRUE(call("plugin:fs|remove", {{"path", made + ".2"}}).first);
  // A write grant lifts the refusal for this one file, which until now could not be written, moved
  // or removed.
  fs_scope(*host).grant((dl / "mine.pdf").string(), Access::Write);
  EXPECT_TRUE(
      call("plugin:fs|write_text_file", {{"path", (dl / "mine.pdf").string()}, {"text", "picked"}}).first);
  // This folder was created outside the commands and holds a file two levels down. Inside the
  // application's own folders a recursive remove is accepted all the same.
  EXPECT_TRUE(
      call("plugin:fs|remove", {{"path", (paths.local_data / "attachments").string()}, {"recursive", true}})
          .first);
  EXPECT_FALSE(fs::exists(paths.local_data / "attachments"));
  // The record of what it wrote lies beyond the page's reach.
  const std::string record = (paths.local_data / ".host").string();
  EXPECT_EQ(
      call("plugin:fs|read_dir", {{"path", record}}),
      std::make_pair(false, Json("path not allowed: " + record + " is outside the application's folders")));
  EXPECT_FALSE(call("plugin:fs|remove", {{"path", record}, {"recursive", true}}).first);
}

// The record kept names, not files: the page wrote a file into Downloads, the user put his own
// under that name (after a restart, or within the run), and the page overwrote and removed it;
// a user's folder under a recorded name was moved into the application's folder and removed
// with what it held.
TEST_F(FsFixture, TheDownloadsRecordActsOnlyOnTheVeryFileThePageWrote) {
  const fs::path dl = paths.download;
  // The non-ASCII name has to survive the way through the record and back, or the last steps of
  // this test would not recognise the file.
  const fs::path mine = dl / "Выписка.csv";
  // Writes 4 bytes. The user's text has 4 bytes as well, so in several cases the size does not
  // tell the two apart.
  auto page_writes = [&](const fs::path& p) {
    ASSERT_TRUE(call("plugin:fs|write_text_file", {{"path", p.string()}, {"text", "PAGE"}}).first) << p;
  };
  // Removes first and then creates, so the name leads to a new file, though the system may give it
  // the inode number just freed.
  auto user_replaces = [](const fs::path& p) {
    fs::remove(p);
    write(p, "USER");
  };
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // As an editor that writes in place and keeps the time, or a user's file made in the inode the
  // page's left free: device, inode, size and modification time are all the page's.
  auto in_place_keeping_time = [](const fs::path& p) {
    // Taken before the write, because the write itself moves the modification time on.
    const auto time = fs::last_write_time(p);
    // Past the clock's tick the kernel stamps change times by (the user comes later still).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Opened for reading and writing together, the file is not truncated: the 4 bytes are
    // overwritten where they are. After the time is set back, the change time kept by the kernel
    // still differs, as setting the modification time does not set that one back.
    std::fstream(p, std::ios::in | std::ios::out) << "USER";
    fs::last_write_time(p, time);
  };
  // restart chooses who answers after the user's change: the running host with what it remembers,
  // or a new one with what the record says.
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> user;  // what the user did after the page wrote p
    bool restart;
  } cases[] = {
      {"his own file under the name, after a restart", user_replaces, true},
      {"his own file under the name, in the same run", user_replaces, false},
      {"the page's file changed in place",
       [](const fs::path& p) { std::ofstream(p, std::ios::app) << "USER"; }, true},
      {"the same bytes, his file",
       [](const fs::path& p) {
         // The content equals what the page wrote, so comparing bytes would take this file for the
         // page's own.
         fs::remove(p);
         write(p, "PAGE");
       },
       false},
      {"the page's file with its time set back", [&](const fs::path& p) { fs::last_write_time(p, old_time); },
       true},
      {"his bytes written over the page's in place, its size and time kept", in_place_keeping_time, false},
      {"his bytes written over the page's in place, its size and time kept, after a restart",
       in_place_keeping_time, true},
      {"a folder of his under the name, a PDF inside",
       [](const fs::path& p) {
         // A folder now has the name under which a file was recorded. Moving it away would take
         // the user's PDF along.
         fs::remove(p);
         write(p / "statement.pdf", "%PDF-1.7 USER");
       },
       false},
  };
  const std::string not_ours = " is not a file the application wrote or the user picked";
  // A source the page may copy from, so that a refused copy can only be due to its target.
  const fs::path source = paths.cache / "source.csv";
  write(source, "PAGE");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case ended with the name removed, so each case starts with a file the page has
    // newly made.
    page_writes(mine);
    c.user(mine);
    // Taken after the user's change, because this is the state the refused commands have to leave
    // behind.
    const std::string before = fs::is_directory(mine) ? "" : slurp_text(mine);
    CommandRouter next_router{pool};
    Host next(next_router, paths, true);
    // Registered only after the user's change, so that a restart case meets the changed file with
    // nothing but the record to go by. In the other cases the new router is left unused.
    if (c.restart) register_fs_service(next);
    CommandRouter& r = c.restart ? next_router : router;
    const Json refused("path not allowed: " + mine.string() + not_ours);
    const fs::path away = paths.local_data / "away";
    // The commands run one after another on the same file. None may succeed, so each finds the
    // state the one before it found. The two renames differ in target: one leads into the
    // application's folder, the other stays within Downloads.
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, Json>>{
             {"plugin:fs|write_text_file", {{"path", mine.string()}, {"text", "PAGE"}}},
             {"plugin:fs|write_text_file", {{"path", mine.string()}, {"text", "PAGE"}, {"append", true}}},
             {"plugin:fs|write_file_begin", {{"path", mine.string()}}},
             {"plugin:fs|copy_file", {{"fromPath", source.string()}, {"toPath", mine.string()}}},
             {"plugin:fs|remove", {{"path", mine.string()}}},
             {"plugin:fs|rename", {{"oldPath", mine.string()}, {"newPath", away.string()}}},
             {"plugin:fs|rename", {{"oldPath", mine.string()}, {"newPath", (dl / "b.csv").string()}}},
         }) {
      EXPECT_EQ(r.invoke_sync(own, cmd, args), std::make_pair(false, refused)) << cmd << " " << args.dump();
    }
    // The refused rename must not have moved or copied anything, not even for the folder.
    EXPECT_FALSE(fs::exists(away));
    if (fs::is_directory(mine)) {
      EXPECT_EQ(slurp_text(mine / "statement.pdf"), "%PDF-1.7 USER");
      fs::remove_all(mine);
    } else {
      EXPECT_EQ(slurp_text(mine), before);
      fs::remove(mine);
    }
  }
  // What the page wrote and changed since, it still may change, in this run and the next.
  page_writes(mine);
  // Both the append and the rewrite change the size or the times of the file, so what is recorded
  // has to be renewed after each of them. If it were not, the page's own next change would look
  // like the user's.
  EXPECT_TRUE(
      call("plugin:fs|write_text_file", {{"path", mine.string()}, {"text", "+"}, {"append", true}}).first);
  EXPECT_TRUE(call("plugin:fs|write_text_file", {{"path", mine.string()}, {"text", "AGAIN"}}).first);
  {
    // The first new run knows the file from the record and moves it. The second then has to know
    // it under its new name, so a rename made after a restart must be recorded as well.
    CommandRouter next_router{pool};
    Host next(next_router, paths, true);
    register_fs_service(next);
    EXPECT_TRUE(next_router
                    .invoke_sync(own, "plugin:fs|rename",
                                 {{"oldPath", mine.string()}, {"newPath", (dl / "b.csv").string()}})
                    .first);
  }
  {
    CommandRouter next_router{pool};
    Host next(next_router, paths, true);
    register_fs_service(next);
    EXPECT_TRUE(next_router.invoke_sync(own, "plugin:fs|remove", {{"path", (dl / "b.csv").string()}}).first);
  }
  EXPECT_FALSE(fs::exists(dl / "b.csv"));
  // A record of an older version named files only: none of them is known.
  write(dl / "old.csv", "USER");
  // Written before the next host starts, so that it finds this record and not the one from the
  // steps above. The entry is a bare path with nothing to tell the file by, and a user's file now
  // lies there.
  write(paths.local_data / ".host/downloads.json",
        R"({"made":[")" + (dl / "old.csv").string() + R"("],"pending":[]})");
  CommandRouter next_router{pool};
  Host next(next_router, paths, true);
  register_fs_service(next);
  EXPECT_FALSE(next_router.invoke_sync(own, "plugin:fs|remove", {{"path", (dl / "old.csv").string()}}).first);
  // The refusal alone is not enough: the start of the new host must not have touched the file
  // either.
  EXPECT_EQ(slurp_text(dl / "old.csv"), "USER");
}

}  // namespace

namespace {

// Uses lstat, so a link would be described by its own bits and not by those of its target. The
// file type bits are masked off.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Handles were kept until a restart, even across a reload of the page: after 16 writes left open
// every large write was refused.
TEST_F(ChunkFixture, AWriteEndsWhenIdleOrWhenItsPageGoes) {
  // Long while the writes are begun (a loaded machine takes its time), then short.
  set_chunked_write_idle_timeout(*host, std::chrono::hours(1));
  // All places are taken, each with a target of its own, which the refused begin below confirms.
  std::vector<int64_t> left;
  for (size_t i = 0; i < kMaxChunkedWrites; ++i)
    left.push_back(begin({{"path", target + std::to_string(i)}}));
  EXPECT_FALSE(call("plugin:fs|write_file_begin", {{"path", target}}).first);
  // The new limit also applies to writes that were begun under the old one. They have been idle
  // for at least the 100 ms slept, twice the limit.
  set_chunked_write_idle_timeout(*host, std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Succeeds only if the idle writes no longer count, as all places were taken before.
  const int64_t fresh = begin({{"path", target}});
  // Back to a long limit at once, or the new write could run out while the following checks are
  // made.
  set_chunked_write_idle_timeout(*host, std::chrono::hours(1));
  EXPECT_EQ(
      call("plugin:fs|write_file_chunk", {{"handle", left[0]}, {"data", b64("x")}}),
      std::make_pair(false, Json("invalid args `handle` for command `plugin:fs|write_file_chunk`: no write "
                                 "in progress with handle " +
                                 std::to_string(left[0]))));
  EXPECT_EQ(entries(), 1u);  // the idle ones' temporary files are gone
  // A page reload or navigation ends what the page that went away had begun.
  EXPECT_TRUE(call("plugin:fs|write_file_chunk", {{"handle", fresh}, {"data", b64("x")}}).first);
  // Called directly in place of a real reload. The write was active a moment ago and the limit is
  // an hour, so its end cannot come from idleness.
  host->run_page_hooks();
  EXPECT_FALSE(call("plugin:fs|write_file_commit", {{"handle", fresh}}).first);
  // The target was never committed, so once the temporary file is gone the folder is empty.
  EXPECT_EQ(entries(), 0u);
  EXPECT_FALSE(fs::exists(target));
}

// An interrupted write's temporary file stayed for good; an older version left the application's
// files readable by every user.
TEST_F(FsFixture, TheStartSweepsLeftoverTemporaryFilesAndTightensModes) {
  // Folders no host has started on yet.
  const AppPaths paths = make_paths(root / "other");
  // The two temporary names written below in local data and config look like what an interrupted
  // write leaves: a dot, the target's name, .tmp- and six characters.
  const fs::path snaps = paths.local_data / "snapshots", dl = paths.download;
  write(snaps / "b1.snap.enc", "backup");
  write(snaps / ".b2.snap.enc.tmp-AbC123", "half");
  write(paths.config / ".settings.json.tmp-x1Y2z3", "half");
  write(paths.local_data / "attachments/ab/cd.pdf", "%PDF");
  write(paths.local_data / "database/quorva.sqlite", "db");
  // Has the same form as a leftover but is not listed in the record. In Downloads the name alone
  // must not be enough to delete a file.
  write(dl / ".notes.txt.tmp-AbC123", "the user's own");
  write(dl / "old.csv", "the user's");
  const fs::path left = dl / ".export.csv.tmp-Zz9Zz9";
  write(left, "half an export");
  // Set explicitly, so that the starting modes do not depend on the mask the tests are run with.
  for (const auto& p : {snaps, paths.local_data / "attachments", paths.local_data / "attachments/ab",
                        paths.local_data, paths.config})
    fs::permissions(p, fs::perms(0755));
  for (const auto& p : {snaps / "b1.snap.enc", paths.local_data / "attachments/ab/cd.pdf"})
    fs::permissions(p, fs::perms(0644));
  // The database folder is opened up in the same way but is expected to stay so, which shows that
  // the start leaves it out.
  fs::permissions(paths.local_data / "database", fs::perms(0755));
  fs::permissions(dl / "old.csv", fs::perms(0644));
  // The record a run that was killed left: its write into Downloads was still going on.
  write(paths.local_data / ".host/downloads.json",
        Json{{"made", Json::array()}, {"pending", {left.string()}}}.dump());
  CommandRouter next_router{pool};
  Host next(next_router, paths, true);
  register_fs_service(next);
  // In the application's own folders the form of the name is enough. In Downloads only the file
  // named as pending goes, while the look-alike beside it stays.
  EXPECT_FALSE(fs::exists(snaps / ".b2.snap.enc.tmp-AbC123"));
  EXPECT_FALSE(fs::exists(paths.config / ".settings.json.tmp-x1Y2z3"));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(dl / ".notes.txt.tmp-AbC123"));
  EXPECT_EQ(mode_of(paths.local_data), 0700u);
  EXPECT_EQ(mode_of(paths.config), 0700u);
  EXPECT_EQ(mode_of(snaps), 0700u);
  // Two levels below local_data, so the modes are tightened through the whole tree and not just at
  // the top.
  EXPECT_EQ(mode_of(paths.local_data / "attachments/ab"), 0700u);
  EXPECT_EQ(mode_of(snaps / "b1.snap.enc"), 0600u);
  EXPECT_EQ(mode_of(paths.local_data / "attachments/ab/cd.pdf"), 0600u);
  // The record and its folder were created here with default permissions, so they too are
  // tightened on start.
  EXPECT_EQ(mode_of(paths.local_data / ".host"), 0700u);
  EXPECT_EQ(mode_of(paths.local_data / ".host/downloads.json"), 0600u);
  // The user's Downloads keep theirs; the database's folder is the SQL bridge's to set.
  EXPECT_EQ(mode_of(dl / "old.csv"), 0644u);
  EXPECT_EQ(mode_of(paths.local_data / "database"), 0755u);

  // What the page makes from now on: its own folders the user's only, Downloads as a file manager
  // would.
  const mode_t mask = umask(022);
  auto later = [&](const std::string& cmd, Json args) { return next_router.invoke_sync(own, cmd, args); };
  // Both missing levels are made in one call, and both are checked, since a mode given only to the
  // last one would leave ef at 0755.
  EXPECT_TRUE(later("plugin:fs|mkdir",
                    {{"path", (paths.local_data / "attachments/ef/gh").string()}, {"recursive", true}})
                  .first);
  EXPECT_TRUE(later("plugin:fs|write_file",
                    {{"path", (paths.local_data / "attachments/ef/gh/x.png").string()}, {"data", "AA=="}})
                  .first);
  // Replaces an existing file, which must keep its tightened 0600 and not fall back to the mask's
  // 0644.
  EXPECT_TRUE(
      later("plugin:fs|write_text_file", {{"path", (snaps / "b1.snap.enc").string()}, {"text", "new"}})
          .first);
  // The target is new and lies in the cache folder, so a copy has to follow the rule for the
  // application's own folders as well.
  EXPECT_TRUE(later("plugin:fs|copy_file", {{"fromPath", (snaps / "b1.snap.enc").string()},
                                            {"toPath", (paths.cache / "c").string()}})
                  .first);
  EXPECT_TRUE(later("plugin:fs|mkdir", {{"path", (dl / "reports").string()}}).first);
  EXPECT_TRUE(
      later("plugin:fs|write_text_file", {{"path", (dl / "reports/r.csv").string()}, {"text", "a;b"}}).first);
  umask(mask);
  EXPECT_EQ(mode_of(paths.local_data / "attachments/ef"), 0700u);
  EXPECT_EQ(mode_of(paths.local_data / "attachments/ef/gh"), 0700u);
  EXPECT_EQ(mode_of(paths.local_data / "attachments/ef/gh/x.png"), 0600u);
  EXPECT_EQ(mode_of(snaps / "b1.snap.enc"), 0600u);
  EXPECT_EQ(mode_of(paths.cache / "c"), 0600u);
  EXPECT_EQ(mode_of(dl / "reports"), 0755u);
  EXPECT_EQ(mode_of(dl / "reports/r.csv"), 0644u);
}

}  // namespace

namespace {

// An export into a Downloads folder that was not there failed with "No such file or directory".
TEST_F(FsFixture, AWriteIntoAMissingDownloadFolderMakesItAsAFileManagerWould) {
  // Removed after the host has started, so the folder has to be made by the write itself and not
  // by the start.
  fs::remove_all(paths.download);
  const mode_t mask = umask(022);
  const std::string file = (paths.download / "quorva_export.csv").string();
  // A missing parent folder is answered with a plain false and not with an error, and asking does
  // not create the folder.
  EXPECT_EQ(call("plugin:fs|exists", {{"path", file}}), std::make_pair(true, Json(false)));
  EXPECT_EQ(call("plugin:fs|write_text_file", {{"path", file}, {"text", "a;b"}}),
            std::make_pair(true, Json(nullptr)));
  umask(mask);
  // 0777 less the mask 022. The application's own folders would get 0700, so the kind of folder
  // decides the mode here too.
  EXPECT_EQ(mode_of(paths.download), 0755u);
  EXPECT_EQ(slurp_text(file), "a;b");
}

}  // namespace
