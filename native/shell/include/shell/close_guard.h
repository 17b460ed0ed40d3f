// The window's close while the page holds it: the page decides, but never for ever. A second
// close while one is held ends the window, and so does the first once the page has not answered
// within kCloseGuardWait (its main thread busy or stuck).
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace quorva::shell {

inline constexpr std::chrono::milliseconds kCloseGuardWait{5'000};

class CloseGuard {
 public:
  using Clock = std::chrono::steady_clock;

  // The page's own (plugin:window|set_close_guard); a page loaded anew, or gone, holds nothing.
  void set(bool on) {
    std::lock_guard lock(mutex_);
    on_ = on;
    held_since_.reset();
    answered_ = false;
  }
  // A close from the window manager: true while it is to be held for the page.
  bool hold(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (!on_) return false;
    if (held_since_) return false;  // the person asked again
    held_since_ = now;
    answered_ = false;
    return true;
  }
  // The page answered while a close was held: it is alive and decides (it asks the person).
  void answered() {
    std::lock_guard lock(mutex_);
    if (held_since_) answered_ = true;
  }
  // Whether the held close is to end the window now: held past the wait without an answer.
  bool expired(Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    return on_ && held_since_ && !answered_ && now - *held_since_ >= kCloseGuardWait;
  }

 private:
  mutable std::mutex mutex_;
  bool on_ = false;
  std::optional<Clock::time_point> held_since_;
  bool answered_ = false;
};

}  // namespace quorva::shell
