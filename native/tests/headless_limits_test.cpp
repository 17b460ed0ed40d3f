// The headless host answers hostile request lines with errors and keeps serving.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "shell/router.h"

namespace fs = std::filesystem;
using quorva::shell::Json;

namespace {

// The test's side of one running host. `in` is the write end of its stdin and `out` a buffered
// reader over its stdout. Nothing here cleans up by itself, so each test closes both and reaps
// `pid`.
struct Child {
  pid_t pid = -1;
  int in = -1;
  FILE* out = nullptr;
};

// Starts the host binary with its stdin and stdout on pipes, its stderr discarded and
// XDG_DATA_HOME pointing at the test's own folder. The argument and environment arrays are built
// before the fork, so the child has only system calls left to make.
Child spawn_headless(const fs::path& data_home) {
  int to_child[2], from_child[2];
  // Close-on-exec drops the original descriptors in the host, while the copies dup2 makes on 0 and
  // 1 lack the flag and survive. Otherwise the host would hold a write end of its own stdin and
  // would not see end of input when the test closes `in`.
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) std::abort();
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    // 14 is the length of "XDG_DATA_HOME=". An inherited value is left out so that the one added
    // below is the only one the host can find.
    if (std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0) env_text.emplace_back(*e);
  }
  env_text.push_back("XDG_DATA_HOME=" + data_home.string());
  std::vector<char*> env;
  // These pointers lead into the strings of `env_text`, so they are taken only once that vector is
  // complete: a later push_back could move the strings.
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  char* argv[] = {const_cast<char*>(QUORVA_HEADLESS_BIN), nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    execve(QUORVA_HEADLESS_BIN, argv, env.data());
    // Reached only when execve failed. _exit skips the exit handlers and stdio buffers copied from
    // the test process, which exit would run and flush a second time.
    _exit(127);
  }
  // The parent drops the child's ends. With the write end of `from_child` still open here, reading
  // from a host that died would block instead of reporting end of file.
  close(to_child[0]);
  close(from_child[1]);
  return {pid, to_child[1], fdopen(from_child[0], "r")};
}

// Writes the whole text, going on after partial writes, and returns false once a write fails. It
// blocks while the pipe is full, and it relies on SIGPIPE being ignored to see a dead host as an
// error.
bool send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// VmHWM is the highest resident size the process has reached, so one reading after the work still
// shows the peak. Take it while the host is running, as an exited process no longer reports the
// line.
long peak_rss_mib(pid_t pid) {
  long kib = -1;
  if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) std::sscanf(line, "VmHWM: %ld kB", &kib);
    std::fclose(f);
  }
  return kib / 1024;
}

// Blocks until the host has written one full line. End of file gives a null value and text that is
// not JSON a discarded one, so `contains("ok")` is false for both.
Json read_answer(FILE* out) {
  char* buf = nullptr;
  size_t cap = 0;
  ssize_t n = getline(&buf, &cap, out);
  Json v = n > 0 ? Json::parse(std::string(buf, static_cast<size_t>(n)), nullptr, false) : Json();
  free(buf);
  return v;
}

TEST(HeadlessLimits, HostileLinesAreAnsweredAndTheHostKeepsServing) {
  // Writing to a host that has died then fails with an error the test can report, instead of
  // ending the test process.
  signal(SIGPIPE, SIG_IGN);
  std::string tmpl = (fs::temp_directory_path() / "headless_limits.XXXXXX").string();
  fs::path home = mkdtemp(tmpl.data());
  Child child = spawn_headless(home);
  const std::string version = R"({"id":"v","cmd":"plugin:app|version"})"
                              "\n";
  // The brackets balance, so the line is valid JSON and depth is the only ground for refusal.
  const std::string deep = R"({"id":"d","cmd":"plugin:app|version","args":{"x":)" + std::string(50'000, '[') +
                           std::string(50'000, ']') + "}}\n";
  struct Case {
    std::string name;
    std::string line;
    Json answer;
  } cases[] = {
      {"50,000 deep", deep, {{"id", "d"}, {"error", "invalid request: nested deeper than 128 levels"}}},
      {"a lone surrogate",
       R"({"id":"s","cmd":"plugin:app|version","args":{"x":"\ud800"}})"
       "\n",
       {{"id", "s"}, {"error", "invalid request: a text holds a lone surrogate, which is not Unicode"}}},
      {"not JSON", "{\"id\":\n", {{"id", nullptr}, {"error", "invalid request: not JSON"}}},
      // A number the parser cannot hold, wherever it stands, ended the host.
      {"1e400 as the id",
       R"({"id":1e400,"cmd":"plugin:app|version"})"
       "\n",
       {{"id", nullptr}, {"error", "invalid request: a number is out of range"}}},
      {"1e400 in args",
       R"({"id":"n1","cmd":"plugin:app|version","args":{"x":1e400}})"
       "\n",
       {{"id", "n1"}, {"error", "invalid request: a number is out of range"}}},
      {"-1e400 in values",
       R"({"id":"n2","cmd":"plugin:sql|select","args":{"db":"sqlite:x.sqlite","query":"select ?","values":[-1e400]}})"
       "\n",
       {{"id", "n2"}, {"error", "invalid request: a number is out of range"}}},
      {"an overflow after the command",
       R"({"id":3,"cmd":"plugin:sql|execute","args":{"db":"sqlite:x.sqlite","query":"select 1","values":[1,2,)" +
           std::string(400, '9') + "]}}\n",
       {{"id", 3}, {"error", "invalid request: a number is out of range"}}},
      {"a text that is not UTF-8",
       "{\"id\":\"u\",\"cmd\":\"plugin:app|version\",\"args\":{\"x\":\"\xff\xfe\"}}\n",
       {{"id", "u"}, {"error", "invalid request: a text is not UTF-8"}}},
      {"an overlong UTF-8 form",
       "{\"id\":\"o\",\"cmd\":\"plugin:app|version\",\"args\":{\"x\":\"\xc0\xaf\"}}\n",
       {{"id", "o"}, {"error", "invalid request: a text is not UTF-8"}}},
      {"a lone low surrogate",
       R"({"id":"l","cmd":"plugin:app|version","args":{"x":"\udc00"}})"
       "\n",
       {{"id", "l"}, {"error", "invalid request: a text holds a lone surrogate, which is not Unicode"}}},
      {"a value after the object",
       R"({"id":"t","cmd":"plugin:app|version"} 1)"
       "\n",
       {{"id", "t"}, {"error", "invalid request: not JSON"}}},
      {"not an object", "[1]\n", {{"id", nullptr}, {"error", "invalid request: not a JSON object"}}},
      {"no command", "{\"id\":7}\n", {{"id", 7}, {"error", "invalid request: missing `cmd`"}}},
  };
  // Requests and answers go in lockstep. The whole answer is compared, id included, and the
  // version request after each case shows that the refused line left nothing behind to disturb the
  // next one.
  for (const auto& c : cases) {
    ASSERT_TRUE(send_all(child.in, c.line)) << c.name;
    EXPECT_EQ(read_answer(child.out), c.answer) << c.name;
    ASSERT_TRUE(send_all(child.in, version)) << c.name;
    EXPECT_TRUE(read_answer(child.out).contains("ok")) << "after " << c.name;
  }
  // A line past the cap is answered as soon as it crosses it, before its end is even sent; the
  // rest is skipped unread and the next line served.
  const std::string chunk(size_t{1} << 20, 'x');
  std::thread head([&] {
    send_all(child.in, "{\"id\":\"big\",\"cmd\":\"plugin:app|version\",\"args\":{\"x\":\"");
    // `<=` sends one chunk more than the cap holds: at 64 MiB that is 65 chunks of 1 MiB. No
    // newline has been sent by then, so the answer can come only from the size.
    for (size_t sent = 0; sent <= quorva::shell::kMaxRequestBytes; sent += chunk.size())
      send_all(child.in, chunk);
  });
  EXPECT_EQ(read_answer(child.out), (Json{{"id", "big"}, {"error", "invalid request: larger than 64 MiB"}}));
  // Joined before the next thread starts, as both write to the same pipe and the tail must
  // continue the very line the head began.
  head.join();
  // These chunks still belong to the refused line, which ends at the newline after them. An extra
  // answer for that rest would arrive ahead of the version's and fail the check below.
  std::thread tail([&] {
    for (int i = 0; i < 100; ++i) send_all(child.in, chunk);
    send_all(child.in, "\"}}\n");
    send_all(child.in, version);
  });
  EXPECT_TRUE(read_answer(child.out).contains("ok"));
  tail.join();
  // 165 MiB were sent; the host held at most the cap's worth of them.
  EXPECT_LT(peak_rss_mib(child.pid), 160);
  // End of input is the host's signal to finish; it must then exit by itself with status 0.
  close(child.in);
  int status = 0;
  waitpid(child.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  fclose(child.out);
  fs::remove_all(home);
}

// An array of empty objects just under the byte cap made the parser build some 21 million
// values; each of them costs memory the text does not show.
TEST(HeadlessLimits, ARequestOfCountlessValuesIsRefusedWithinItsBudget) {
  signal(SIGPIPE, SIG_IGN);
  std::string tmpl = (fs::temp_directory_path() / "headless_values.XXXXXX").string();
  fs::path home = mkdtemp(tmpl.data());
  Child child = spawn_headless(home);
  std::string line = R"({"id":"flood","cmd":"plugin:app|version","args":{"x":[)";
  // Each item takes three bytes, ",{}", and the 100 bytes held back cover the text around the
  // array. At 64 MiB this makes 22,369,588 items in a line still under the byte cap, so the count
  // of values is what refuses it.
  const size_t items = (quorva::shell::kMaxRequestBytes - 100) / 3;
  line.reserve(line.size() + items * 3 + 8);
  for (size_t i = 0; i < items; ++i) line += i ? ",{}" : "{}";
  line += "]}}\n";
  // The thread reads `line` by reference, so it is joined before `line` goes away. Sending apart
  // from reading lets the answer be taken whenever the host gives it.
  std::thread sender([&] { send_all(child.in, line); });
  EXPECT_EQ(read_answer(child.out),
            (Json{{"id", "flood"},
                  {"error", "invalid request: more than " + std::to_string(quorva::shell::kMaxRequestValues) +
                                " values"}}));
  sender.join();
  ASSERT_TRUE(send_all(child.in, R"({"id":"v","cmd":"plugin:app|version"})"
                                 "\n"));
  EXPECT_TRUE(read_answer(child.out).contains("ok"));
  const long peak = peak_rss_mib(child.pid);
  // The whole array took 1.14 GB; the line itself is 64 MiB.
  std::printf("peak of the host after %zu empty objects: %ld MiB\n", items, peak);
  EXPECT_LT(peak, 400);
  close(child.in);
  int status = 0;
  waitpid(child.pid, &status, 0);
  fclose(child.out);
  fs::remove_all(home);
}

}  // namespace

namespace {

// Slow statements hold neither the host's other commands nor, for long, the SQL bridge itself.
TEST(HeadlessLimits, FileCommandsAnswerWhileSlowSelectsRun) {
  signal(SIGPIPE, SIG_IGN);
  std::string tmpl = (fs::temp_directory_path() / "headless_slow.XXXXXX").string();
  fs::path home = mkdtemp(tmpl.data());
  Child child = spawn_headless(home);
  const std::string db = "sqlite:slow.sqlite";
  // The load's answer is awaited before the burst, because later commands may overtake earlier
  // ones and the selects need the database loaded.
  ASSERT_TRUE(
      send_all(child.in, Json{{"id", 0}, {"cmd", "plugin:sql|load"}, {"args", {{"db", db}}}}.dump() + "\n"));
  ASSERT_TRUE(read_answer(child.out).contains("ok"));
  // The statement counts to 300 million without a table, so it keeps a connection busy with no
  // data to prepare.
  const Json slow = {{"db", db},
                     {"query",
                      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300000000) "
                      "SELECT count(*) AS n FROM c"},
                     {"values", Json::array()}};
  std::string burst;
  for (int i = 1; i <= 40; ++i)
    burst += Json{{"id", i}, {"cmd", "plugin:sql|select"}, {"args", slow}}.dump() + "\n";
  // The file command goes last, behind all 40 selects, so its answer can come first only by
  // overtaking them.
  burst +=
      Json{{"id", "exists"}, {"cmd", "plugin:fs|exists"}, {"args", {{"path", (home / "Quorva").string()}}}}
          .dump() +
      "\n";
  auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(send_all(child.in, burst));
  // The file command is the first answer: no select has had the time to finish.
  Json first = read_answer(child.out);
  auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  EXPECT_EQ(first["id"], Json("exists")) << first.dump();
  std::printf("plugin:fs|exists answered after %.3f s with 40 slow selects running\n", took);
  // The selects beyond the pool's ten connections get its time-out, not an endless wait.
  Json next = read_answer(child.out);
  EXPECT_EQ(next["error"], Json("pool timed out while waiting for an open connection")) << next.dump();
  // Killed rather than closed, since selects are still running and the test need not wait for
  // them. Reaping it before the folder is removed ensures the host no longer writes there.
  kill(child.pid, SIGKILL);
  int status = 0;
  waitpid(child.pid, &status, 0);
  close(child.in);
  fclose(child.out);
  fs::remove_all(home);
}

// 32 answers of 40 MB asked for at once took the host to 2.77 GB; some are refused by the bound
// of the answers being written, each answered one is whole, and the host serves on.
TEST(HeadlessLimits, ManyLargeAnswersAtOnceAreBoundedTogether) {
  signal(SIGPIPE, SIG_IGN);
  std::string tmpl = (fs::temp_directory_path() / "headless_answers.XXXXXX").string();
  fs::path home = mkdtemp(tmpl.data());
  Child child = spawn_headless(home);
  const std::string db = "sqlite:answers.sqlite";
  ASSERT_TRUE(
      send_all(child.in, Json{{"id", 0}, {"cmd", "plugin:sql|load"}, {"args", {{"db", db}}}}.dump() + "\n"));
  ASSERT_TRUE(read_answer(child.out).contains("ok"));
  // hex writes two characters for each byte, so a blob of 20,000,000 zero bytes becomes a text of
  // 40,000,000.
  const Json large = {
      {"db", db}, {"query", "SELECT hex(zeroblob(20000000)) AS v"}, {"values", Json::array()}};
  // The peak before the burst, subtracted later so that the limit applies only to what the burst
  // added.
  const long base = peak_rss_mib(child.pid);
  std::string burst;
  for (int i = 1; i <= 32; ++i)
    burst += Json{{"id", i}, {"cmd", "plugin:sql|select"}, {"args", large}}.dump() + "\n";
  ASSERT_TRUE(send_all(child.in, burst));
  size_t answered = 0, refused = 0;
  // Answers may come in any order, so ids are not checked; one line is read for each of the 32
  // requests.
  for (int i = 0; i < 32; ++i) {
    Json a = read_answer(child.out);
    if (a.contains("ok")) {
      ++answered;
      EXPECT_EQ(a["ok"][0]["v"].get_ref<const std::string&>().size(), 40'000'000u);
    } else {
      ++refused;
      EXPECT_EQ(
          a["error"],
          Json("answer refused: the answers being written hold 256 MiB already; read the rows in pages"))
          << a.dump().substr(0, 200);
    }
  }
  const long peak = peak_rss_mib(child.pid);
  std::printf("32 answers of 40 MB at once: %zu answered, %zu refused, peak %ld MiB over %ld MiB\n", answered,
              refused, peak - base, base);
  // 256 MiB has room for six answers of 40 MB at a time. How many of the 32 get through depends on
  // timing, so only one of each outcome is required.
  EXPECT_GE(answered, 1u);
  EXPECT_GE(refused, 1u);
  // Ten connections each build their 60 MB before the bound sees the row, and 256 MiB of answers.
  EXPECT_LT(peak - base, 1400);
  // The same large select must succeed once the burst has been read, which shows that finished
  // answers give their share of the bound back.
  ASSERT_TRUE(
      send_all(child.in, Json{{"id", "after"}, {"cmd", "plugin:sql|select"}, {"args", large}}.dump() + "\n"));
  EXPECT_TRUE(read_answer(child.out).contains("ok"));
  close(child.in);
  int status = 0;
  waitpid(child.pid, &status, 0);
  fclose(child.out);
  fs::remove_all(home);
}

}  // namespace
