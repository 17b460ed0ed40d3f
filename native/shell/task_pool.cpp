#include "shell/task_pool.h"

namespace quorva::shell {

TaskPool::TaskPool(unsigned threads) {
  if (threads == 0) threads = 1;
  workers_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() { shutdown(); }

void TaskPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void TaskPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && workers_.empty()) return;
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& w : workers_) {
    if (w.joinable()) w.join();
  }
  workers_.clear();
}

bool TaskPool::shutdown_within(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (stopping_ && workers_.empty()) return true;
  stopping_ = true;
  cv_.notify_all();
  bool drained = idle_.wait_for(lock, limit, [this] { return queue_.empty() && busy_ == 0; });
  lock.unlock();
  for (auto& w : workers_) {
    if (!w.joinable()) continue;
    if (drained) {
      w.join();
    } else {
      w.detach();
    }
  }
  workers_.clear();
  return drained;
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
    }
    task();
    task = nullptr;
    std::lock_guard lock(mutex_);
    --busy_;
    idle_.notify_all();
  }
}

}  // namespace quorva::shell
