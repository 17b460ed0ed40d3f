/*
 * Runs posted tasks, taken in the order queued, on threads started on demand up to a limit. A pool
 * may own lanes, further pools that are stopped and drained with it. One mutex guards the queue,
 * counters and lists; cv_ wakes workers and idle_ wakes finish_by. Stopping comes before draining,
 * so the queue can only shrink while finish_by waits.
 */
#include "shell/task_pool.h"

namespace quorva::shell {

TaskPool::TaskPool(unsigned threads) : max_threads_(threads == 0 ? 1 : threads) {}

TaskPool::~TaskPool() { shutdown(); }

void TaskPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
    // With one idle worker, one queued task starts no thread; a second queued before that worker
    // wakes does, if the limit allows.
    if (waiting_ < queue_.size() && workers_.size() < max_threads_) workers_.emplace_back([this] { work(); });
  }
  cv_.notify_one();
}

std::shared_ptr<TaskPool> TaskPool::add_lane(unsigned threads) {
  auto lane = std::make_shared<TaskPool>(threads);
  std::lock_guard lock(mutex_);
  if (stopping_) lane->stop_taking();
  lanes_.push_back(lane);
  return lane;
}

void TaskPool::stop_taking() {
  std::vector<std::shared_ptr<TaskPool>> lanes;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    lanes = lanes_;
  }
  cv_.notify_all();
  for (auto& lane : lanes) lane->stop_taking();
}

bool TaskPool::finish_by(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  auto done = [this] { return queue_.empty() && busy_ == 0; };
  bool drained = true;
  if (deadline) {
    drained = idle_.wait_until(lock, *deadline, done);
  } else {
    idle_.wait(lock, done);
  }
  std::vector<std::thread> workers;
  // Taken out of the member so the lock can be dropped before joining: a worker needs the mutex to
  // see the stop and return.
  workers.swap(workers_);
  auto lanes = lanes_;
  lock.unlock();
  for (auto& w : workers) {
    if (!w.joinable()) continue;
    if (drained) {
      w.join();
    } else {
      w.detach();
    }
  }
  // finish_by stands left of && so that each lane is finished even after an earlier one missed the
  // deadline.
  for (auto& lane : lanes) drained = lane->finish_by(deadline) && drained;
  return drained;
}

void TaskPool::shutdown() {
  stop_taking();
  finish_by(std::nullopt);
}

bool TaskPool::shutdown_within(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  stop_taking();
  return finish_by(deadline);
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ++waiting_;
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --waiting_;
      // Stopping alone does not end a worker; it leaves once the queue is empty too, so queued
      // tasks still run.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
    }
    task();
    // Destroys what the task captured before busy_ drops, so finish_by cannot report idle while
    // that is still going on, and does so outside the lock.
    task = nullptr;
    std::lock_guard lock(mutex_);
    --busy_;
    idle_.notify_all();
  }
}

}  // namespace quorva::shell
