// The headless host is killed with SIGKILL in the middle of a stream of writes; every write
// it acknowledged must survive in a database that still passes its integrity check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/router.h"

namespace fs = std::filesystem;
using quorva::shell::Json;

namespace {

struct Child {
  pid_t pid = -1;
  int in = -1;          // the child's standard input
  FILE* out = nullptr;  // the child's standard output
};

Child spawn_headless(const fs::path& data_home) {
  int to_child[2], from_child[2];
  // O_CLOEXEC keeps these ends out of the new program, apart from the copies dup2 puts on 0 and 1,
  // which do not carry the flag. Otherwise the host would hold the write end of its own input and
  // never see it end.
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) std::abort();
  // The environment is made before fork: the child only calls what is safe there.
  std::vector<std::string> env_text;
  // An inherited XDG_DATA_HOME is dropped (the 14 characters are the name and the equals sign), so
  // the entry pushed below is the single one and the host works in this case's folder.
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0) env_text.emplace_back(*e);
  }
  env_text.push_back("XDG_DATA_HOME=" + data_home.string());
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  char* argv[] = {const_cast<char*>(QUORVA_HEADLESS_BIN), nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    // execve returns only when it fails; _exit then ends the child without running the test
    // process's exit handlers or flushing its copied buffers.
    execve(QUORVA_HEADLESS_BIN, argv, env.data());
    _exit(127);
  }
  // The parent must give up the child's ends: with them open, the host's death would bring neither
  // the end of its output in read_answer nor a failed write in send_line.
  close(to_child[0]);
  close(from_child[1]);
  return {pid, to_child[1], fdopen(from_child[0], "r")};
}

bool send_line(int fd, const Json& request) {
  std::string line = request.dump() + "\n";
  size_t at = 0;
  // write may take a part of the line, so the rest goes out from where it stopped. The cases
  // ignore SIGPIPE, so a dead host shows here as -1 and the result is false.
  while (at < line.size()) {
    ssize_t n = write(fd, line.data() + at, line.size() - at);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// A whole line or nothing: a line cut by the kill is not an answer.
std::optional<Json> read_answer(FILE* out) {
  char* buf = nullptr;
  size_t cap = 0;
  // getline gives -1 at the end of the stream or on an error and may have allocated buf even then,
  // which is why free runs on both paths.
  ssize_t n = getline(&buf, &cap, out);
  std::optional<Json> answer;
  if (n > 0 && buf[n - 1] == '\n') {
    Json v = Json::parse(std::string(buf, static_cast<size_t>(n)), nullptr, false);
    if (!v.is_discarded()) answer = std::move(v);
  }
  free(buf);
  return answer;
}

// The test's own tables, made on the file past the host: the page's SQL changes no schema.
void make_tables(const fs::path& file, const std::string& sql) {
  fs::create_directories(file.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// Each round starts the host on the same file, streams inserts with at most 16 unanswered, kills
// it after 5 to 150 ms and then reads the file directly. Ids and acknowledgements carry over, so a
// write acknowledged in the first round is looked for again after the last.
TEST(SqlBridgeCrash, AcknowledgedWritesSurviveSigkill) {
  signal(SIGPIPE, SIG_IGN);
  std::string tmpl = (fs::temp_directory_path() / "sql_bridge_crash.XXXXXX").string();
  fs::path home = mkdtemp(tmpl.data());
  const std::string db = "sqlite:crash.sqlite";
  std::mt19937 rng(std::random_device{}());
  std::set<int64_t> acked;
  int64_t next_id = 1;
  constexpr int kRounds = 8;
  constexpr size_t kInFlight = 16;

  make_tables(home / "Quorva" / "database" / "crash.sqlite",
              "CREATE TABLE IF NOT EXISTS w (id INTEGER PRIMARY KEY, payload TEXT)");
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Child child = spawn_headless(home);
    ASSERT_TRUE(send_line(child.in, {{"id", "load"}, {"cmd", "plugin:sql|load"}, {"args", {{"db", db}}}}));
    // The load's answer is taken before the reader thread starts. Left to the reader, it would
    // lower in_flight for a request that was never counted, and the unsigned count would wrap.
    auto loaded = read_answer(child.out);
    ASSERT_TRUE(loaded && loaded->contains("ok")) << (loaded ? loaded->dump() : "no answer");

    const auto kill_after = std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 150)(rng));
    std::mutex m;
    std::condition_variable cv;
    size_t in_flight = 0;
    bool ended = false;
    std::set<int64_t> round_acked;
    std::thread reader([&] {
      while (auto answer = read_answer(child.out)) {
        std::lock_guard lock(m);
        if (answer->contains("ok") && (*answer)["id"].is_number_integer()) {
          round_acked.insert((*answer)["id"].get<int64_t>());
        }
        --in_flight;
        cv.notify_all();
      }
      std::lock_guard lock(m);
      ended = true;
      cv.notify_all();
    });
    // The seed is drawn here, on the main thread, so the writer has a generator of its own and rng
    // is not shared.
    std::thread writer([&, seed = rng()] {
      std::mt19937 sizes(seed);
      std::uniform_int_distribution<size_t> size(1, 6000);
      for (;;) {
        {
          std::unique_lock lock(m);
          cv.wait(lock, [&] { return ended || in_flight < kInFlight; });
          if (ended) return;
          ++in_flight;
        }
        // Not reset between rounds: an id that was stored but not acknowledged before a kill must
        // not be used again, or its insert would meet the primary key.
        int64_t id = next_id++;
        Json req = {{"id", id},
                    {"cmd", "plugin:sql|execute"},
                    {"args",
                     {{"db", db},
                      {"query", "INSERT INTO w (id, payload) VALUES (?, ?)"},
                      {"values", {id, std::string(size(sizes), static_cast<char>('a' + id % 26))}}}}};
        if (!send_line(child.in, req)) return;
      }
    });
    std::this_thread::sleep_for(kill_after);
    kill(child.pid, SIGKILL);
    int status = 0;
    // Once the host is gone its pipe ends are closed; that ends the reader, which sets ended and
    // wakes a writer waiting for a free place.
    waitpid(child.pid, &status, 0);
    close(child.in);
    reader.join();
    writer.join();
    fclose(child.out);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    acked.insert(round_acked.begin(), round_acked.end());

    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open((home / "Quorva" / "database" / "crash.sqlite").c_str(), &conn), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(conn, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    std::set<int64_t> stored;
    sqlite3_stmt* ids = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(conn, "SELECT id, length(payload) > 0 FROM w", -1, &ids, nullptr),
              SQLITE_OK);
    while (sqlite3_step(ids) == SQLITE_ROW) {
      EXPECT_EQ(sqlite3_column_int(ids, 1), 1);
      stored.insert(sqlite3_column_int64(ids, 0));
    }
    sqlite3_finalize(ids);
    sqlite3_close(conn);
    size_t missing = 0;
    for (int64_t id : acked) missing += stored.count(id) ? 0 : 1;
    EXPECT_EQ(missing, 0u) << "of " << acked.size() << " acknowledged writes";
    // Ids run from 1 to next_id - 1: with next_id at 41, at most 40 rows can be there. More rows
    // than acknowledgements are allowed, since a commit may land before its answer is read.
    EXPECT_LE(stored.size(), static_cast<size_t>(next_id - 1));
  }
  // The kills must have landed inside the stream, not before it.
  EXPECT_GT(acked.size(), 0u);
  fs::remove_all(home);
}

}  // namespace

namespace {

// Null stands for a failed send or a host that gave no whole answer; contains("ok") on null is
// false, so callers can test the result directly.
Json call(Child& child, const Json& request) {
  if (!send_line(child.in, request)) return Json();
  auto answer = read_answer(child.out);
  return answer ? *answer : Json();
}

// A batch is all or nothing across a kill, whatever pragmas the page sent before it: a rollback
// journal kept in memory (or no syncing) would leave the batch's half-written pages in the file.
TEST(SqlBridgeCrash, ABatchKilledMidwayLeavesNoneOfItsRows) {
  signal(SIGPIPE, SIG_IGN);
  std::string tmpl = (fs::temp_directory_path() / "sql_bridge_batch_crash.XXXXXX").string();
  fs::path home = mkdtemp(tmpl.data());
  const std::string db = "sqlite:batch.sqlite";
  constexpr int kRows = 200'000;
  const fs::path file = home / "Quorva" / "database" / "batch.sqlite";
  std::mt19937 rng(std::random_device{}());
  auto execute = [&](Child& child, const std::string& query) {
    return call(child, {{"id", 1},
                        {"cmd", "plugin:sql|execute"},
                        {"args", {{"db", db}, {"query", query}, {"values", Json::array()}}}});
  };
  int landed = 0;  // rounds whose kill came before the commit
  make_tables(file, "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Child child = spawn_headless(home);
    ASSERT_TRUE(call(child, {{"id", 0}, {"cmd", "plugin:sql|load"}, {"args", {{"db", db}}}}).contains("ok"));
    if (round == 0) {
      // Rows wider than the page cache, so the batch spills pages before it commits.
      ASSERT_TRUE(execute(child,
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION "
                          "ALL SELECT i + 1 FROM n WHERE i < " +
                              std::to_string(kRows) +
                              ") INSERT INTO t SELECT i, printf('%.120c', 'a') FROM n")
                      .contains("ok"));
    }
    for (const char* setting : {"PRAGMA journal_mode = MEMORY", "PRAGMA synchronous = OFF"}) {
      Json answer = execute(child, setting);
      EXPECT_TRUE(answer.contains("error")) << setting << " -> " << answer.dump();
    }
    // Round 0 writes 'b' over the seeded 'a', round 1 'c', up to 'i' in round 7. A new letter each
    // time tells a batch that committed from one that did not.
    const char letter = static_cast<char>('b' + round);
    ASSERT_TRUE(send_line(
        child.in,
        {{"id", 2},
         {"cmd", "plugin:sql|execute_batch"},
         {"args",
          {{"db", db},
           {"statements",
            {{{"query", "UPDATE t SET v = printf('%.120c', ?)"}, {"values", {std::string(1, letter)}}}}}}}}));
    // The batch was sent without waiting for its answer, so this wait of 20 to 400 ms decides how
    // far into the update the kill falls.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 400)(rng)));
    kill(child.pid, SIGKILL);
    int status = 0;
    waitpid(child.pid, &status, 0);
    close(child.in);
    fclose(child.out);

    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &conn), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(conn, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_stmt* count = nullptr;
    // One distinct value over 200,000 rows means the update is there whole or not at all; the sum
    // counts the rows holding this round's letter, 0 when the kill came first.
    ASSERT_EQ(sqlite3_prepare_v2(conn, "SELECT count(*), count(DISTINCT v), sum(substr(v, 1, 1) = ?) FROM t",
                                 -1, &count, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(count, 1, &letter, 1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), kRows);
    EXPECT_EQ(sqlite3_column_int(count, 1), 1)
        << "rows of the killed batch: " << sqlite3_column_int(count, 2);
    if (sqlite3_column_int(count, 2) == 0) ++landed;
    sqlite3_finalize(count);
    sqlite3_close(conn);
  }
  // Printed rather than asserted: the split depends on the machine's speed, and a round is valid
  // on either side of the commit.
  std::printf("%d of 8 kills came before the batch committed\n", landed);
  fs::remove_all(home);
}

}  // namespace
