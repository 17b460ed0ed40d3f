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

struct Child {
  pid_t pid = -1;
  int in = -1;
  FILE* out = nullptr;
};

Child spawn_headless(const fs::path& data_home) {
  int to_child[2], from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) std::abort();
  std::vector<std::string> env_text;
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
    execve(QUORVA_HEADLESS_BIN, argv, env.data());
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  return {pid, to_child[1], fdopen(from_child[0], "r")};
}

bool send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Json read_answer(FILE* out) {
  char* buf = nullptr;
  size_t cap = 0;
  ssize_t n = getline(&buf, &cap, out);
  Json v = n > 0 ? Json::parse(std::string(buf, static_cast<size_t>(n)), nullptr, false) : Json();
  free(buf);
  return v;
}

TEST(HeadlessLimits, HostileLinesAreAnsweredAndTheHostKeepsServing) {
  signal(SIGPIPE, SIG_IGN);
  std::string tmpl = (fs::temp_directory_path() / "headless_limits.XXXXXX").string();
  fs::path home = mkdtemp(tmpl.data());
  Child child = spawn_headless(home);
  const std::string version = R"({"id":"v","cmd":"plugin:app|version"})"
                              "\n";
  const std::string deep = R"({"id":"d","cmd":"plugin:app|version","args":{"x":)" + std::string(50'000, '[') +
                           std::string(50'000, ']') + "}}\n";
  struct Case {
    std::string name;
    std::string line;
    Json answer;
  } cases[] = {
      {"50,000 deep", deep, {{"id", nullptr}, {"error", "invalid request: nested deeper than 128 levels"}}},
      {"not JSON", "{\"id\":\n", {{"id", nullptr}, {"error", "invalid request: not JSON"}}},
      {"not an object", "[1]\n", {{"id", nullptr}, {"error", "invalid request: not a JSON object"}}},
      {"no command", "{\"id\":7}\n", {{"id", 7}, {"error", "invalid request: missing `cmd`"}}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(send_all(child.in, c.line)) << c.name;
    EXPECT_EQ(read_answer(child.out), c.answer) << c.name;
    ASSERT_TRUE(send_all(child.in, version)) << c.name;
    EXPECT_TRUE(read_answer(child.out).contains("ok")) << "after " << c.name;
  }
  // A line past the limit, sent while the host reads: it is skipped and the next one served.
  std::thread writer([&] {
    std::string chunk(size_t{1} << 20, 'x');
    send_all(child.in, "{\"id\":\"big\",\"cmd\":\"plugin:app|version\",\"args\":{\"x\":\"");
    for (size_t sent = 0; sent <= quorva::shell::kMaxRequestBytes; sent += chunk.size())
      send_all(child.in, chunk);
    send_all(child.in, "\"}}\n");
    send_all(child.in, version);
  });
  EXPECT_EQ(read_answer(child.out),
            (Json{{"id", nullptr}, {"error", "invalid request: larger than 384 MiB"}}));
  EXPECT_TRUE(read_answer(child.out).contains("ok"));
  writer.join();
  close(child.in);
  int status = 0;
  waitpid(child.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  fclose(child.out);
  fs::remove_all(home);
}

}  // namespace
