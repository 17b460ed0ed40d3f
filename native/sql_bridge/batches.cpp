/*
 * Keeps SQL transactions open across separate commands, each known by an integer handle. A begin
 * takes a pooled connection, opens a plain transaction or a BookRestore on it and files it in a
 * map; later commands claim the entry through take, which marks it busy. The mutex guards the map
 * and those marks, while statements run unlocked on the claimed batch. Removing an entry ends its
 * batch once the last reference to it goes.
 */
#include "sql_bridge/batches.h"

#include <algorithm>

#include "shell/log.h"

namespace quorva::sql {

int64_t HeldBatches::begin(const std::shared_ptr<DatabasePool>& pool, const std::string& db,
                           const std::optional<std::string>& restore_book) {
  // Declared ahead of the locks, so the batches collected here are destroyed after the mutex is
  // released.
  std::vector<std::shared_ptr<OpenBatch>> ended;
  int64_t handle = 0;
  {
    std::lock_guard lock(mutex_);
    take_idle(ended);
    if (open_.size() >= kMaxOpenBatches) {
      throw SqlBridgeError(SqlBridgeError::Kind::Sql, "failed to begin a batch on " + db + ": " +
                                                          std::to_string(kMaxOpenBatches) +
                                                          " batches are open already");
    }
    // Counted before the connection is taken, so racing begins cannot pass the limit.
    handle = next_++;
    // The null entry only holds a place: the other methods test the pointer and pass over it until
    // the finished batch replaces it.
    open_.emplace(handle, nullptr);
  }
  auto batch = std::make_shared<OpenBatch>();
  batch->pool = pool;
  try {
    batch->lease.emplace(pool->acquire());
    if (restore_book)
      batch->restore.emplace(**batch->lease, *restore_book);
    else
      (*batch->lease)->control("BEGIN IMMEDIATE");
  } catch (...) {
    batch.reset();
    std::lock_guard lock(mutex_);
    open_.erase(handle);
    throw;
  }
  batch->last_used = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  if (std::find(closing_.begin(), closing_.end(), pool) != closing_.end()) {
    // Closed while this one began: the pool waits for its connection, so it goes back now.
    open_.erase(handle);
    ended.push_back(std::move(batch));
    throw SqlBridgeError(SqlBridgeError::Kind::Sql, kPoolClosed);
  }
  open_[handle] = std::move(batch);
  return handle;
}

void HeldBatches::run(const shell::Args& args, int64_t handle,
                      const std::vector<BatchStatement>& statements) {
  auto batch = take(args, handle);
  try {
    for (const auto& s : statements) (*batch->lease)->run(s.query, *s.values);
  } catch (...) {
    // One failed statement ends the whole batch, and later commands on this handle are refused.
    end(handle);
    throw;
  }
  give_back(batch);
}

void HeldBatches::commit(const shell::Args& args, int64_t handle) {
  auto batch = take(args, handle);
  // Removed before the commit, so the handle is spent whether or not it succeeds; the local
  // reference keeps the connection meanwhile.
  end(handle);
  try {
    if (batch->restore)
      batch->restore->commit();
    else
      (*batch->lease)->control("COMMIT");
  } catch (...) {
    (*batch->lease)->roll_back_open_transaction();
    throw;
  }
}

void HeldBatches::drop(int64_t handle) {
  std::shared_ptr<OpenBatch> ended;
  std::lock_guard lock(mutex_);
  auto it = open_.find(handle);
  // A busy batch is removed too, but lives until its running command lets go of its reference.
  if (it == open_.end() || !it->second) return;
  ended = std::move(it->second);
  open_.erase(it);
}

void HeldBatches::abort(const shell::Args& args, int64_t handle) {
  auto batch = take(args, handle);
  end(handle);
  (*batch->lease)->roll_back_open_transaction();
}

void HeldBatches::close_on(const std::vector<std::shared_ptr<DatabasePool>>& pools) {
  std::vector<std::shared_ptr<OpenBatch>> ended;
  {
    std::lock_guard lock(mutex_);
    // Recorded under the same lock as the sweep: a begin still in progress has only a null entry,
    // which the sweep skips, so it must find its pool here afterwards.
    for (auto& pool : pools) closing_.push_back(pool);
    for (auto it = open_.begin(); it != open_.end();) {
      // A busy one goes back when its command ends.
      if (it->second && std::find(pools.begin(), pools.end(), it->second->pool) != pools.end()) {
        ended.push_back(std::move(it->second));
        it = open_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void HeldBatches::end_idle() {
  std::vector<std::shared_ptr<OpenBatch>> ended;
  std::lock_guard lock(mutex_);
  take_idle(ended);
}

// The caller must hold mutex_ and let `out` be destroyed after unlocking. The comparison is
// strict: with a 1000 ms timeout, a batch idle for exactly 1000 ms stays and one idle for 1001 ms
// goes.
void HeldBatches::take_idle(std::vector<std::shared_ptr<OpenBatch>>& out) {
  auto now = std::chrono::steady_clock::now();
  for (auto it = open_.begin(); it != open_.end();) {
    if (it->second && !it->second->busy && now - it->second->last_used > idle_timeout_) {
      log::warn("sql: batch " + std::to_string(it->first) + " rolled back after " +
                std::to_string(idle_timeout_.count()) + " ms without a command");
      out.push_back(std::move(it->second));
      it = open_.erase(it);
    } else {
      ++it;
    }
  }
}

std::shared_ptr<HeldBatches::OpenBatch> HeldBatches::take(const shell::Args& args, int64_t handle) {
  std::shared_ptr<OpenBatch> ended;
  {
    std::lock_guard lock(mutex_);
    auto it = open_.find(handle);
    if (it != open_.end() && it->second && !it->second->busy) {
      it->second->busy = true;
      return it->second;
    }
    // An entry that gets this far is busy. It leaves the map, while the command already running
    // finishes on its own reference.
    if (it != open_.end() && it->second) {
      ended = std::move(it->second);
      open_.erase(it);
    }
  }
  if (ended) {
    throw SqlBridgeError(SqlBridgeError::Kind::Sql,
                         "batch " + std::to_string(handle) +
                             " rolled back: a command came while another one on it was running");
  }
  args.fail("handle", "no batch in progress with handle " + std::to_string(handle));
}

void HeldBatches::give_back(const std::shared_ptr<OpenBatch>& batch) {
  std::lock_guard lock(mutex_);
  batch->busy = false;
  batch->last_used = std::chrono::steady_clock::now();
}

void HeldBatches::end(int64_t handle) {
  std::lock_guard lock(mutex_);
  open_.erase(handle);
}

}  // namespace quorva::sql
