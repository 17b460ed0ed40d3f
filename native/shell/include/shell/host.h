// What every host service gets at registration: the router, the folders, the exit hooks and
// the few window controls a service may need. Built by native/core for both executables.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <vector>

#include "shell/paths.h"
#include "shell/router.h"

namespace quorva::shell {

// Sent to the page when the window is closed while the page guards the close.
inline constexpr const char* kWindowCloseRequestedEvent = "window://close-requested";

class Host {
 public:
  Host(CommandRouter& router, AppPaths paths, bool headless)
      : router(router), paths(std::move(paths)), headless(headless) {}

  CommandRouter& router;
  const AppPaths paths;
  const bool headless;  // no window, no person: dialogs answer a failure unless scripted
  // Started for automation (--automation): test switches such as scripted dialogs apply, as in
  // the headless host. Set before the services run.
  bool automation = false;

  // Run once, in reverse order of registration, when the application exits or restarts.
  void add_exit_hook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    exit_hooks_.push_back(std::move(hook));
  }
  void run_exit_hooks() {
    std::vector<std::function<void()>> hooks;
    {
      std::lock_guard lock(mutex_);
      hooks.swap(exit_hooks_);
    }
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
  }

  // Run once the page has sent no command for a while (the windowed host only): what is kept
  // only to be quick (caches, mapped files, freed heap) goes back to the system.
  void add_quiet_hook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    quiet_hooks_.push_back(std::move(hook));
  }
  void run_quiet_hooks() {
    std::vector<std::function<void()>> hooks;
    {
      std::lock_guard lock(mutex_);
      hooks = quiet_hooks_;
    }
    for (auto& hook : hooks) hook();
  }

  // Run when the window's page is replaced (a reload, a navigation, a crash's new page): what the
  // page that went away held open (its chunked writes) ends with it.
  void add_page_hook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    page_hooks_.push_back(std::move(hook));
  }
  void run_page_hooks() {
    std::vector<std::function<void()>> hooks;
    {
      std::lock_guard lock(mutex_);
      hooks = page_hooks_;
    }
    for (auto& hook : hooks) hook();
  }

  // What a service keeps for as long as this host lives: one value per type, made by `make` on
  // first use. Replacing it (set_state) starts the service afresh.
  template <class T, class Make>
  std::shared_ptr<T> state(Make make) {
    std::lock_guard lock(mutex_);
    auto& slot = states_[std::type_index(typeid(T))];
    if (!slot) slot = make();
    return std::static_pointer_cast<T>(slot);
  }
  template <class T>
  void set_state(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    states_[std::type_index(typeid(T))] = std::move(value);
  }

  // Installed by the windowed host; empty in the headless host.
  std::function<void()> present_window;        // show and focus the main window
  std::function<void(int code)> request_exit;  // leave the event loop with this status
  std::function<void()> request_restart;       // exit hooks, release the name, start anew
  // While on, closing the window asks the page (event kWindowCloseRequestedEvent) instead.
  std::function<void(bool guarded)> set_close_guard;

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> exit_hooks_;
  std::vector<std::function<void()>> quiet_hooks_;
  std::vector<std::function<void()>> page_hooks_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace quorva::shell
