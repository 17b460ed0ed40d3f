// A batch sent in parts (plugin:sql|batch_begin, batch_run, batch_commit, batch_abort): one
// transaction on one connection held across commands, so a write too large for one request still
// commits whole or not at all.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/router.h"
#include "sql_bridge/book_restore.h"
#include "sql_bridge/pool.h"

namespace quorva::sql {

// At most kMaxOpenBatches at once; one left without a command for kBatchIdleTimeout is rolled back
// (checked whenever an SQL command arrives), so a page that went away cannot hold the writers off.
inline constexpr size_t kMaxOpenBatches = 4;
inline constexpr std::chrono::seconds kBatchIdleTimeout{30};

// One statement of a request: its text and its bound values, both inside the request.
struct BatchStatement {
  std::string_view query;
  const Json* values;
};

class HeldBatches {
 public:
  explicit HeldBatches(std::chrono::milliseconds idle_timeout) : idle_timeout_(idle_timeout) {}

  // Begins a batch on a connection of `pool` (`db` names it in the errors); answers its handle.
  // With `restore_book`, the batch is that book's restore (book_restore.h), and its commit
  // brings the search index back before it commits.
  int64_t begin(const std::shared_ptr<DatabasePool>& pool, const std::string& db,
                const std::optional<std::string>& restore_book = std::nullopt);
  // Runs the statements inside the batch; a failure rolls the whole batch back and ends it.
  void run(const shell::Args& args, int64_t handle, const std::vector<BatchStatement>& statements);
  void commit(const shell::Args& args, int64_t handle);
  void abort(const shell::Args& args, int64_t handle);
  // Ends the batch, rolled back, if it is there and no command on it runs.
  void drop(int64_t handle);
  // Rolls back the batches on `pools` and lets none begin on them any more: they are closing.
  void close_on(const std::vector<std::shared_ptr<DatabasePool>>& pools);
  // Rolls back the batches left without a command for longer than the idle time.
  void end_idle();

 private:
  struct OpenBatch {
    std::shared_ptr<DatabasePool> pool;
    std::optional<Lease> lease;  // its destruction rolls back what was not committed
    // After the lease, so it ends (rolled back, keys on again) before the connection goes back.
    std::optional<BookRestore> restore;
    std::chrono::steady_clock::time_point last_used;
    bool busy = false;  // a command on it is running
  };

  // Under mutex_; the batches are destroyed (rolled back) by the caller, after the lock.
  void take_idle(std::vector<std::shared_ptr<OpenBatch>>& out);
  // The batch of `handle`, marked busy; a second command on it while one runs ends it, since the
  // order of its statements would then be anyone's guess.
  std::shared_ptr<OpenBatch> take(const shell::Args& args, int64_t handle);
  void give_back(const std::shared_ptr<OpenBatch>& batch);
  void end(int64_t handle);

  const std::chrono::milliseconds idle_timeout_;
  std::mutex mutex_;
  std::map<int64_t, std::shared_ptr<OpenBatch>> open_;  // null while one is being begun
  int64_t next_ = 1;
  // Pools being closed or closed: no batch may begin on them any more.
  std::vector<std::shared_ptr<DatabasePool>> closing_;
};

}  // namespace quorva::sql
