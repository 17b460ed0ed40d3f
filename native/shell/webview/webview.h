// Our web-view application shell: the GtkApplication, the window "main", its WebKit web view,
// the built-in asset scheme and the WebKit transport of the command router.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "shell/host.h"

namespace quorva::shell::webview {

struct Options {
  // Started by WebDriver: allow automation, hand the web view to the driver, never unique.
  bool automation = false;
  // Once, on the main thread, when the application is set up.
  std::function<void()> on_setup;
  // In the running instance, with a second start's arguments (argv[0] first) and folder.
  std::function<void(const std::vector<std::string>& argv, const std::string& cwd)> on_second_instance;
};

class Application {
 public:
  Application(Host& host, const config::AppConfiguration& config, Options options);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the event loop until the window closes or an exit or restart is asked for. Installs
  // host.present_window, host.request_exit and host.request_restart. Returns the exit status;
  // throws std::runtime_error when the application cannot be registered or shown.
  int run(int argc, char** argv);
  bool restart_requested() const;
  // Destroys the window and drops the application, which releases its bus name.
  void release();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Settings of the page's script engine that only its environment carries; call before any
// thread starts. A value the environment holds already is kept.
void prepare_engine_environment();

// Builds the script that hands a host event to the page's event bridge.
std::string event_script(const std::string& name, const Json& payload);

}  // namespace quorva::shell::webview
