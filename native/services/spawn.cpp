#include "services/spawn.h"

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "shell/router.h"

namespace quorva::shell {

namespace {

// The system's own text for the usual start failures, as strerror words it.
std::string spawn_cause(const GError* error) {
  if (error->domain == G_SPAWN_ERROR) {
    switch (error->code) {
      case G_SPAWN_ERROR_NOENT:
        return std::strerror(ENOENT);
      case G_SPAWN_ERROR_ACCES:
        return std::strerror(EACCES);
      case G_SPAWN_ERROR_PERM:
        return std::strerror(EPERM);
      case G_SPAWN_ERROR_NOEXEC:
        return std::strerror(ENOEXEC);
      case G_SPAWN_ERROR_NOMEM:
        return std::strerror(ENOMEM);
      case G_SPAWN_ERROR_ISDIR:
        return std::strerror(EISDIR);
      default:
        break;
    }
  }
  return error->message;
}

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

void stdout_to_stderr(gpointer) { dup2(STDERR_FILENO, STDOUT_FILENO); }

}  // namespace

void spawn_xdg_open(const std::string& target, bool keep_stdout) {
  std::vector<std::string> argv{"xdg-open", target};
  auto cargv = c_argv(argv);
  GError* error = nullptr;
  GPid pid = 0;
  if (!g_spawn_async(nullptr, cargv.data(), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                     keep_stdout ? nullptr : stdout_to_stderr, nullptr, &pid, &error)) {
    std::string cause = spawn_cause(error);
    g_error_free(error);
    throw CommandError("xdg-open spawn failed: " + cause);
  }
  // A browser that cannot start makes xdg-open fail within a moment; one that starts may keep
  // xdg-open running as long as the browser runs (its generic mode waits for it).
  const auto until = std::chrono::steady_clock::now() + kLaunchWatch;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
      if (WIFEXITED(status))
        throw CommandError("xdg-open failed: it exited with status " + std::to_string(WEXITSTATUS(status)));
      throw CommandError("xdg-open failed: it was ended by signal " + std::to_string(WTERMSIG(status)));
    }
    // Reaped elsewhere (SIGCHLD ignored): nothing is known of how it went.
    if (done < 0 && errno != EINTR) return;
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Still running: reaped whenever it ends, so it leaves no zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

void run_and_wait(const std::vector<std::string>& argv) {
  auto cargv = c_argv(argv);
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, cargv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                    nullptr, &error)) {
    std::string cause = spawn_cause(error);
    g_error_free(error);
    throw std::runtime_error("failed to run " + argv.front() + ": " + cause);
  }
}

}  // namespace quorva::shell
