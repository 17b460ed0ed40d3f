#include "core/run.h"

#include <glib.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.h"
#include "core/desktop_entry.h"
#include "core/logging.h"
#include "core/services.h"
#include "core/single_instance.h"
#include "shell/host.h"
#include "shell/log.h"
#include "shell/paths.h"
#include "shell/webview/webview.h"
#include "updater/http.h"

namespace quorva::core {

namespace {

constexpr int kFatalStatus = 101;
constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(kFatalStatus);
}

struct ConfigJob {
  std::optional<config::AppConfiguration> config;
  std::string failure;
};

// The configuration is one large generated routine: it gets a thread with a roomy stack.
config::AppConfiguration build_configuration_on_own_thread() {
  ConfigJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kConfigStackBytes);
  pthread_t thread{};
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
          auto* job = static_cast<ConfigJob*>(data);
          try {
            job->config = config::build_configuration();
          } catch (const std::exception& e) {
            job->failure = e.what();
          }
          return nullptr;
        },
        &job);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.config) {
    std::fprintf(stderr, "building the generated configuration failed during creation: %s\n",
                 job.failure.c_str());
    std::fflush(stderr);
    std::_Exit(kFatalStatus);
  }
  return std::move(*job.config);
}

// Where a restart starts the program anew: the AppImage when running from one, else this
// executable's file as resolved at start (an update may replace it while we run).
std::string own_executable() {
  if (auto appimage = shell::running_appimage()) return appimage->string();
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

void start_again(const std::string& executable, int argc, char** argv) {
  if (executable.empty()) {
    log::error("restart: the executable's path is unknown");
    return;
  }
  std::vector<char*> args;
  args.push_back(const_cast<char*>(executable.c_str()));
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    log::error(std::string("restart: ") + error->message);
    g_error_free(error);
  }
}

}  // namespace

int run(int argc, char** argv) {
  // The web process inherits the environment; setenv is safe only before threads start.
  shell::webview::prepare_engine_environment();
  const bool automation =
      std::any_of(argv + 1, argv + argc, [](const char* a) { return std::strcmp(a, "--automation") == 0; });
  const std::string executable = own_executable();
  shell::AppPaths paths = shell::AppPaths::from_environment();

  try {
    install_log_service(paths.log);
  } catch (const std::exception& e) {
    fatal(std::string("running the application failed: ") + e.what());
  }

  auto pool = std::make_shared<shell::TaskPool>(std::max(16u, std::thread::hardware_concurrency()));
  shell::CommandRouter router(pool);
  shell::Host host(router, paths, /*headless=*/false);
  host.automation = automation;
  // The migration list, the services in their fixed order and the application commands.
  register_services(host);

  config::AppConfiguration configuration = build_configuration_on_own_thread();

  shell::webview::Options options;
  options.automation = automation;
  // Both run inside GLib callbacks, which no exception may cross; neither is ever fatal.
  options.on_setup = [&host]() {
    try {
      app_setup(host);
    } catch (const std::exception& e) {
      log::error(std::string("setup failed: ") + e.what());
    }
  };
  options.on_second_instance = [&host](const std::vector<std::string>& args, const std::string& cwd) {
    try {
      on_second_instance(host, args, cwd);
    } catch (const std::exception& e) {
      log::error(std::string("single-instance callback failed: ") + e.what());
    }
  };
  shell::webview::Application app(host, configuration, std::move(options));
  int status = 0;
  try {
    status = app.run(argc, argv);
  } catch (const std::exception& e) {
    fatal(std::string("running the application failed: ") + e.what());
  }

  const bool restart = app.restart_requested();
  // The name first: a start from now on must find no process without a window to hand over to.
  // Dropping the application releases its bus name.
  app.release();
  // Downloads end now; other running commands get a bounded time to answer.
  updater::cancel_transfers();
  if (!pool->shutdown_within(std::chrono::seconds(3))) {
    // A command still waits (a keyring prompt, a locked database): the write-ahead log keeps the
    // databases whole, so leave without closing them rather than hang.
    log::error("exit: commands still running after 3 s, leaving without waiting for them");
    if (restart) start_again(executable, argc, argv);
    std::fflush(stdout);
    std::_Exit(status);
  }
  // Then close what the services hold (databases first of all).
  host.run_exit_hooks();
  if (restart) start_again(executable, argc, argv);
  return status;
}

}  // namespace quorva::core
