// The SQL bridge against raw SQLite on the same file and pragmas, and the round trip of a
// trivial select through the headless host. Prints medians of several runs.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "shell/host.h"
#include "sql_bridge/bridge.h"

namespace fs = std::filesystem;
using quorva::shell::Json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRows = 10'000;
// An odd count, so the median is a true middle value: index 3 of 7.
constexpr int kRuns = 7;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Sorts its own copy and leaves the caller's samples in order. It needs at least one sample, and
// for an even count takes the upper middle one.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Picks a real sample and does not interpolate: p = 0.5 over 5,000 samples reads index 2,500 of
// the sorted list. The min keeps p = 1 inside the list, which must not be empty.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Lets through the three codes that mean success, so it can wrap opens, binds and steps alike.
// Anything else ends the process on the spot.
void must(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

// A raw connection with the bridge's pragmas.
sqlite3* open_raw(const fs::path& file) {
  sqlite3* db = nullptr;
  must(sqlite3_open(file.c_str(), &db), db);
  // The bridge has the same file open, so a lock held by the other side is waited for, up to five
  // seconds, instead of failing at once.
  sqlite3_busy_timeout(db, 5000);
  // Foreign keys and synchronous are settings of the connection and must be made on each open;
  // only the WAL mode is kept in the file.
  must(sqlite3_exec(db, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL",
                    nullptr, nullptr, nullptr),
       db);
  return db;
}

// The bench's tables, made past the bridge: the page's connections change no schema.
void make_tables(const fs::path& file, const char* sql) {
  fs::create_directories(file.parent_path());
  sqlite3* db = open_raw(file);
  must(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
}

// A whole host inside the bench process. Member order matters: the router is built from the pool,
// so the pool is declared first, and destruction in reverse order removes the host before the
// router it was given.
struct Bridge {
  std::shared_ptr<quorva::shell::TaskPool> pool = std::make_shared<quorva::shell::TaskPool>(4);
  quorva::shell::CommandRouter router{pool};
  std::unique_ptr<quorva::shell::Host> host;
  quorva::shell::Caller caller{"main", "quorva-app://localhost", true};

  // The database folder set here must match the path main builds for the raw connection, or the
  // two sides would work on different files.
  explicit Bridge(const fs::path& root) {
    quorva::shell::AppPaths paths;
    paths.local_data = root;
    paths.database_dir = root / "database";
    host = std::make_unique<quorva::shell::Host>(router, paths, true);
    quorva::sql::register_sql_bridge(*host, {});
  }
  // The exit hooks run first, while the pool is still up, and the pool is stopped before any
  // member is destroyed.
  ~Bridge() {
    host->run_exit_hooks();
    pool->shutdown();
  }
  // The answer as the headless host sends it: its size once written.
  size_t answer_line(const std::string& cmd, const Json& args) {
    // The callback refers to this local promise. That holds because the function does not return
    // until the callback has set the value.
    std::promise<size_t> done;
    router.invoke(caller, cmd, args, [&](bool ok, Json value) {
      // The envelope adds the request id and the line end, so the size is that of the full line
      // and not of the value alone.
      quorva::shell::Envelope line(ok ? "ok" : "error", std::move(value), R"({"id":1,)", "\n");
      done.set_value(line.size());
    });
    return done.get_future().get();
  }
  // A failed command ends the bench, so no timing of an error can enter the medians.
  Json call(const std::string& cmd, const Json& args) {
    auto [ok, value] = router.invoke_sync(caller, cmd, args);
    if (!ok) {
      std::fprintf(stderr, "%s failed: %s\n", cmd.c_str(), value.dump().c_str());
      std::exit(1);
    }
    return value;
  }
};

// Shared by the bridge's statements and the raw loop, so both sides run the same SQL.
const char* kInsert = "INSERT INTO items (a, b, c) VALUES (?, ?, ?)";

// Times the same inserts three ways in each run: through the bridge with ready arguments, through
// the bridge starting from JSON text, and through the C API. Taking turns spreads any drift of the
// machine over all three.
void bench_batch(Bridge& bridge, const std::string& db, const fs::path& file) {
  (void)db;
  make_tables(file, "CREATE TABLE items (id INTEGER PRIMARY KEY, a INTEGER, b TEXT, c REAL)");
  Json statements = Json::array();
  for (int i = 0; i < kRows; ++i) {
    statements.push_back({{"query", kInsert}, {"values", {i, "item " + std::to_string(i), i * 0.25}}});
  }
  Json args = {{"db", db}, {"statements", statements}};
  // Serialized once outside the timers, so the second measurement pays for parsing only.
  std::string wire = args.dump();
  sqlite3* raw = open_raw(file);
  std::vector<double> bridge_ms, wire_ms, raw_ms;
  for (int run = 0; run < kRuns; ++run) {
    // The table is emptied before each timed part, outside its timer, so all three insert into an
    // empty table.
    must(sqlite3_exec(raw, "DELETE FROM items", nullptr, nullptr, nullptr), raw);
    auto t = Clock::now();
    bridge.call("plugin:sql|execute_batch", args);
    bridge_ms.push_back(ms_since(t));

    must(sqlite3_exec(raw, "DELETE FROM items", nullptr, nullptr, nullptr), raw);
    t = Clock::now();
    bridge.call("plugin:sql|execute_batch", Json::parse(wire));
    wire_ms.push_back(ms_since(t));

    must(sqlite3_exec(raw, "DELETE FROM items", nullptr, nullptr, nullptr), raw);
    t = Clock::now();
    // Without this each insert would commit by itself, and the comparison with one batch would
    // mean little.
    must(sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr), raw);
    sqlite3_stmt* stmt = nullptr;
    must(sqlite3_prepare_v2(raw, kInsert, -1, &stmt, nullptr), raw);
    for (int i = 0; i < kRows; ++i) {
      std::string b = "item " + std::to_string(i);
      sqlite3_bind_int64(stmt, 1, i);
      // The string is made afresh for each row inside the timer and dies with the iteration;
      // SQLite keeps its own copy.
      sqlite3_bind_text(stmt, 2, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(stmt, 3, i * 0.25);
      must(sqlite3_step(stmt), raw);
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    must(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), raw);
    raw_ms.push_back(ms_since(t));
  }
  sqlite3_close(raw);
  // The printed ratio is bridge over raw, so 1.5x means half as long again as the C API.
  double b = median(bridge_ms), w = median(wire_ms), r = median(raw_ms);
  std::printf("(a) execute_batch of %d single-row INSERTs (target: within 1.5x of raw)\n", kRows);
  std::printf("    raw C API, one transaction, one prepared statement: %8.2f ms\n", r);
  std::printf("    bridge command (arguments already decoded):         %8.2f ms  %.2fx\n", b, b / r);
  std::printf("    bridge command including parsing the request text:  %8.2f ms  %.2fx\n", w, w / r);
}

// Fills the table once through the bridge, then reads all of it in three ways per run: as parsed
// values, as the finished answer line, and by stepping the statement. Only the reads are timed.
void bench_select(Bridge& bridge, const std::string& db, const fs::path& file) {
  make_tables(file,
              "CREATE TABLE wide (c0 INTEGER PRIMARY KEY, c1 TEXT, c2 REAL, c3 INTEGER, c4 TEXT, c5 REAL, c6 "
              "INTEGER, c7 TEXT, c8 INTEGER, c9 TEXT)");
  Json statements = Json::array();
  for (int i = 0; i < kRows; ++i) {
    statements.push_back(
        {{"query", "INSERT INTO wide VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"},
         {"values",
          {i, "name " + std::to_string(i), i * 1.5, i * 100, "note", -i * 0.5, 1700000000000 + i, "RUB",
           i % 7, "00000000-0000-7000-8000-" + std::to_string(100000000000 + i)}}});
  }
  bridge.call("plugin:sql|execute_batch", {{"db", db}, {"statements", statements}});
  const char* query = "SELECT * FROM wide";
  Json args = {{"db", db}, {"query", query}, {"values", Json::array()}};
  sqlite3* raw = open_raw(file);
  std::vector<double> bridge_ms, text_ms, raw_ms;
  size_t bytes = 0;
  for (int run = 0; run < kRuns; ++run) {
    auto t = Clock::now();
    Json rows = bridge.call("plugin:sql|select", args);
    bridge_ms.push_back(ms_since(t));
    // A short answer would make the bridge look fast, so the row count is checked, outside the
    // timer.
    if (rows.size() != kRows) std::exit(1);
    t = Clock::now();
    bytes = bridge.answer_line("plugin:sql|select", args);
    text_ms.push_back(ms_since(t));

    t = Clock::now();
    sqlite3_stmt* stmt = nullptr;
    must(sqlite3_prepare_v2(raw, query, -1, &stmt, nullptr), raw);
    // Each value read is added to this sum, so the raw side does the work of fetching the columns
    // and not only of stepping.
    int64_t sink = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < 10; ++c) {
        switch (sqlite3_column_type(stmt, c)) {
          case SQLITE_INTEGER:
            sink += sqlite3_column_int64(stmt, c);
            break;
          case SQLITE_FLOAT:
            sink += static_cast<int64_t>(sqlite3_column_double(stmt, c));
            break;
          case SQLITE_TEXT:
            sink += sqlite3_column_text(stmt, c)[0] + sqlite3_column_bytes(stmt, c);
            break;
          default:
            break;
        }
      }
    }
    sqlite3_finalize(stmt);
    raw_ms.push_back(ms_since(t));
    // Using the sum in a visible way keeps the compiler from dropping the reads as dead code. At
    // worst an empty line is printed.
    if (sink == 42) std::puts("");
  }
  sqlite3_close(raw);
  double b = median(bridge_ms), x = median(text_ms), r = median(raw_ms);
  std::printf("(b) select of %d rows of 10 columns (target: within 4x of raw)\n", kRows);
  std::printf("    raw C API, stepping and reading every value:        %8.2f ms\n", r);
  std::printf("    bridge command, answer parsed back into values:      %8.2f ms  %.2fx\n", b, b / r);
  std::printf("    bridge command and the answer as JSON text (%zu KiB): %8.2f ms  %.2fx\n", bytes / 1024, x,
              x / r);
}

// Twelve monthly sums of income and expense over 100,000 operations of five years, as the
// overview asks them: one grouped statement over the (book, time) index.
void bench_totals(Bridge& bridge, const std::string& db, const fs::path& file) {
  constexpr int kOperations = 100'000;
  constexpr int64_t kDay = 86'400'000;
  constexpr int64_t kStart = 1'577'836'800'000;  // 2020-01-01 UTC
  make_tables(
      file,
      "CREATE TABLE ops (id INTEGER PRIMARY KEY, book_id TEXT NOT NULL, occurred_at INTEGER NOT NULL, "
      "amount INTEGER NOT NULL, kind TEXT NOT NULL); CREATE INDEX ops_book_time ON ops (book_id, "
      "occurred_at)");
  Json statements = Json::array();
  // The operations are evenly spaced over the five years: 157,680,000,000 ms over 100,000 rows is
  // 1,576,800 ms, about 26 minutes. Every tenth goes to book-2, which leaves 90,000 for the book
  // asked about, and every fourth counts as income.
  for (int i = 0; i < kOperations; ++i) {
    statements.push_back(
        {{"query", "INSERT INTO ops (book_id, occurred_at, amount, kind) VALUES (?, ?, ?, ?)"},
         {"values",
          {i % 10 == 0 ? "book-2" : "book-1", kStart + int64_t{i} * (5 * 365 * kDay / kOperations),
           100 + i % 9000, i % 4 == 0 ? "income" : "expense"}}});
  }
  bridge.call("plugin:sql|execute_batch", {{"db", db}, {"statements", statements}});
  // The last twelve 30-day months of the five years.
  std::string ranges;
  Json values = Json::array();
  const int64_t end = kStart + 5 * 365 * kDay;
  // Month 0 runs from 360 to 330 days before the end and month 11 covers the last 30 days. Each
  // start equals the previous end; the query takes the start and leaves out the end, so no
  // operation is counted twice.
  for (int m = 0; m < 12; ++m) {
    // Builds (0, ?, ?), (1, ?, ?) and so on. The month number is written into the text, so only
    // the two bounds take parameters.
    ranges += std::string(m ? ", " : "") + "(" + std::to_string(m) + ", ?, ?)";
    values.push_back(end - (12 - m) * 30 * kDay);
    values.push_back(end - (11 - m) * 30 * kDay);
  }
  // Must come last: the 24 bounds stand earlier in the SQL text than the book's placeholder, which
  // is number 25.
  values.push_back("book-1");
  const std::string query =
      "WITH r(i, s, e) AS (VALUES " + ranges +
      ") SELECT r.i AS i, sum(CASE WHEN o.kind = 'income' THEN o.amount ELSE 0 END) AS income, "
      "sum(CASE WHEN o.kind = 'expense' THEN o.amount ELSE 0 END) AS expense FROM r JOIN ops o "
      "ON o.book_id = ? AND o.occurred_at >= r.s AND o.occurred_at < r.e GROUP BY r.i ORDER BY r.i";
  Json args = {{"db", db}, {"query", query}, {"values", values}};
  sqlite3* raw = open_raw(file);
  std::vector<double> bridge_ms, raw_ms;
  for (int run = 0; run < 31; ++run) {
    auto t = Clock::now();
    bridge.answer_line("plugin:sql|select", args);
    bridge_ms.push_back(ms_since(t));

    t = Clock::now();
    sqlite3_stmt* stmt = nullptr;
    must(sqlite3_prepare_v2(raw, query.c_str(), -1, &stmt, nullptr), raw);
    for (size_t k = 0; k < values.size(); ++k) {
      // The only string among the values is the book id, so the literal can stand in for it.
      if (values[k].is_string()) {
        sqlite3_bind_text(stmt, static_cast<int>(k + 1), "book-1", -1, SQLITE_STATIC);
      } else {
        // The bounds are near 1.7e12, far below 2^53, so a double holds them exactly and the
        // comparison with the integer column is not shifted.
        sqlite3_bind_double(stmt, static_cast<int>(k + 1), values[k].get<double>());
      }
    }
    int64_t sink = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW)
      sink += sqlite3_column_int64(stmt, 1) + sqlite3_column_int64(stmt, 2);
    sqlite3_finalize(stmt);
    raw_ms.push_back(ms_since(t));
    if (sink == 42) std::puts("");
  }
  sqlite3_close(raw);
  double b = median(bridge_ms), r = median(raw_ms);
  std::printf("(e) twelve monthly totals over %d operations (one grouped select)\n", kOperations);
  std::printf("    raw C API, stepping the same statement:             %8.2f ms\n", r);
  std::printf("    bridge command and the answer as JSON text:          %8.2f ms  %.2fx\n", b, b / r);
}

// The parent's view of the process: in is the end it writes requests to, out the end it reads
// answers from. Whoever holds this closes both and waits for the pid.
struct Child {
  pid_t pid;
  int in;
  int out;
};

Child spawn_headless(const fs::path& data_home) {
  int to_child[2], from_child[2];
  // Close-on-exec keeps the original pipe ends out of the new program, while the copies made by
  // dup2 lack the flag and stay open. Otherwise the child would hold a write end of its own stdin
  // and never see it end.
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) std::exit(1);
  std::string env_home = "XDG_DATA_HOME=" + data_home.string();
  std::vector<char*> env;
  // The environment is passed on except for the data home, which is replaced. The array holds
  // plain pointers, so env_home must live until execve, and building it before fork leaves the
  // child little to do.
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0) env.push_back(*e);
  }
  env.push_back(env_home.data());
  // execve finds the end of the list by this null.
  env.push_back(nullptr);
  char* argv[] = {const_cast<char*>(QUORVA_HEADLESS_BIN), nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    execve(QUORVA_HEADLESS_BIN, argv, env.data());
    // Reached only if execve failed. _exit skips the exit handlers and the buffered output
    // inherited from the parent, which would otherwise be printed twice.
    _exit(127);
  }
  // With the child's ends closed here, a read returns 0 once the child is gone instead of
  // blocking.
  close(to_child[0]);
  close(from_child[1]);
  return {pid, to_child[1], from_child[0]};
}

// One request, then read up to its line end.
std::string round_trip(const Child& child, const std::string& line) {
  // The line must end in a newline, by which the other side knows the request is complete. For a
  // request larger than the pipe, the write blocks while the host drains it.
  if (write(child.in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::exit(1);
  std::string answer;
  char buf[4096];
  // An answer may come in many pieces and is complete when the last byte is a newline. This relies
  // on one request at a time, so nothing can follow that newline.
  while (answer.empty() || answer.back() != '\n') {
    ssize_t n = read(child.out, buf, sizeof buf);
    if (n <= 0) std::exit(1);
    answer.append(buf, static_cast<size_t>(n));
  }
  return answer;
}

// Starts the real program on its own data folder and talks to it over pipes. The small selects
// come first, while the table is still empty; the memory test then fills it and reads it back in
// one answer.
void bench_headless(const fs::path& data_home) {
  make_tables(
      data_home / "Quorva" / "database" / "roundtrip.sqlite",
      "CREATE TABLE ops (id TEXT PRIMARY KEY, book TEXT, account TEXT, amount INTEGER, currency TEXT, "
      "occurred INTEGER, note TEXT, category TEXT, kind TEXT, rate REAL)");
  Child child = spawn_headless(data_home);
  std::string load = R"({"id":0,"cmd":"plugin:sql|load","args":{"db":"sqlite:roundtrip.sqlite"}})"
                     "\n";
  // The database has to be loaded in the host before the selects below can name it.
  if (round_trip(child, load).find("\"ok\"") == std::string::npos) std::exit(1);
  std::string select = R"({"id":1,"cmd":"plugin:sql|select","args":{"db":"sqlite:roundtrip.sqlite",)"
                       R"("query":"SELECT 1 AS one","values":[]}})"
                       "\n";
  // These calls are not timed; they let the caches fill and the host settle first.
  for (int i = 0; i < 200; ++i) round_trip(child, select);
  std::vector<double> us;
  for (int i = 0; i < 5000; ++i) {
    auto t = Clock::now();
    std::string answer = round_trip(child, select);
    // From milliseconds to microseconds.
    us.push_back(ms_since(t) * 1000);
    if (answer.find(R"("ok":[{"one":1}])") == std::string::npos) std::exit(1);
  }
  // (d) memory: 100,000 rows of ten columns selected at once, then the host's memory.
  for (int slice = 0; slice < 10; ++slice) {
    Json statements = Json::array();
    for (int i = slice * 10'000; i < (slice + 1) * 10'000; ++i) {
      statements.push_back({{"query", "INSERT INTO ops VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"},
                            {"values",
                             {"00000000-0000-7000-8000-" + std::to_string(100000000000 + i), "book-1",
                              "account-3", i * 137 % 100000, "RUB", 1700000000000 + i * 60000LL,
                              "продукты и кофе", "category-7", "expense", 1.0}}});
    }
    Json request = {{"id", 3},
                    {"cmd", "plugin:sql|execute_batch"},
                    {"args", {{"db", "sqlite:roundtrip.sqlite"}, {"statements", statements}}}};
    round_trip(child, request.dump() + "\n");
  }
  // Tries the pattern on each line of the process's status file; only the line that starts with
  // the field's name changes kib. It stays -1 if the file or the field is missing.
  auto status_kib = [&](const char* field) {
    std::string path = "/proc/" + std::to_string(child.pid) + "/status";
    long kib = -1;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
      char line[256];
      std::string prefix = std::string(field) + ": %ld kB";
      while (std::fgets(line, sizeof line, f)) std::sscanf(line, prefix.c_str(), &kib);
      std::fclose(f);
    }
    return kib;
  };
  long before = status_kib("VmRSS");
  auto t = Clock::now();
  std::string all =
      round_trip(child, R"({"id":4,"cmd":"plugin:sql|select","args":{"db":"sqlite:roundtrip.sqlite",)"
                        R"("query":"SELECT * FROM ops","values":[]}})"
                        "\n");
  // Includes the transfer of the whole answer through the pipe, not only the query.
  double select_ms = ms_since(t);
  // Gives the host a moment to release memory before the later figures are read.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::printf("(d) select of 100000 rows of 10 columns through quorva-headless (%zu KiB answer) in %.0f ms\n",
              all.size() / 1024, select_ms);
  // VmHWM is the highest resident size since the process started, so it also covers the inserts
  // above. RssAnon leaves out pages that are backed by files.
  std::printf("    host memory: before %ld MiB, peak %ld MiB, after %ld MiB (anonymous %ld MiB)\n",
              before / 1024, status_kib("VmHWM") / 1024, status_kib("VmRSS") / 1024,
              status_kib("RssAnon") / 1024);

  // Closing the host's stdin is the only signal to stop that it gets here, and waitpid blocks
  // until it has ended.
  close(child.in);
  int status = 0;
  waitpid(child.pid, &status, 0);
  close(child.out);
  std::printf(
      "(c) round trip of a trivial select through quorva-headless, %zu calls (target: median under 0.2 ms)\n",
      us.size());
  std::printf("    median %.1f us, p90 %.1f us, p99 %.1f us\n", median(us), percentile(us, 0.9),
              percentile(us, 0.99));
}

}  // namespace

int main() {
  // mkdtemp changes the name in place, so it needs a string of its own with writable data.
  std::string tmpl = (fs::temp_directory_path() / "sql_bridge_bench.XXXXXX").string();
  fs::path root = mkdtemp(tmpl.data());
  std::printf("SQLite %s, medians of %d runs\n", sqlite3_libversion(), kRuns);
  {
    // The block ends the in-process host, with its hooks and its pool, before the separate program
    // is started and measured.
    Bridge bridge(root);
    const std::string db = "sqlite:bench.sqlite";
    // Loading comes before any other command on this database; the benches then each make a table
    // of their own in it.
    bridge.call("plugin:sql|load", {{"db", db}});
    fs::path file = root / "database" / "bench.sqlite";
    bench_batch(bridge, db, file);
    bench_select(bridge, db, file);
    bench_totals(bridge, db, file);
  }
  // A separate folder keeps this program's files apart from those of the host above.
  bench_headless(root / "headless");
  fs::remove_all(root);
  return 0;
}
