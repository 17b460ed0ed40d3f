// A fixed set of worker threads for host commands that must not run on the main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorva::shell {

class TaskPool {
 public:
  explicit TaskPool(unsigned threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(std::function<void()> task);
  // Stops taking tasks, lets the queued ones finish and joins the workers.
  void shutdown();
  // As shutdown, waiting at most `limit`; false when tasks were still running, whose workers are
  // then left to the end of the process.
  bool shutdown_within(std::chrono::milliseconds limit);

 private:
  void work();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  std::condition_variable idle_;
  size_t busy_ = 0;
  bool stopping_ = false;
};

}  // namespace quorva::shell
