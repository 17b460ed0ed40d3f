// Worker threads for host commands that must not run on the main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quorva::shell {

class TaskPool {
 public:
  // At most `threads` workers, started as tasks arrive.
  explicit TaskPool(unsigned threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(std::function<void()> task);
  // Workers of their own for a service whose tasks can run long, so that they never hold this
  // pool's tasks; the lane stops when this pool does.
  std::shared_ptr<TaskPool> add_lane(unsigned threads);
  // Stops taking tasks, lets the queued ones finish and joins the workers (lanes too).
  void shutdown();
  // As shutdown, waiting at most `limit` in all; false when tasks were still running, whose
  // workers are then left to the end of the process.
  bool shutdown_within(std::chrono::milliseconds limit);

 private:
  void work();
  void stop_taking();
  // Waits for the queued and running tasks (without a deadline: however long they take).
  bool finish_by(std::optional<std::chrono::steady_clock::time_point> deadline);

  const unsigned max_threads_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  std::vector<std::shared_ptr<TaskPool>> lanes_;
  std::condition_variable idle_;
  size_t busy_ = 0;
  size_t waiting_ = 0;  // workers waiting for a task
  bool stopping_ = false;
};

}  // namespace quorva::shell
