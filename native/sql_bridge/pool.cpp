#include "sql_bridge/pool.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "sql_bridge/shared_map.h"

namespace quorva::sql {

namespace {

// Every pool opened in this process, for the release when the page is quiet.
struct OpenPools {
  std::mutex mutex;
  std::vector<std::weak_ptr<DatabasePool>> pools;
};

OpenPools& open_pools() {
  static OpenPools* pools = new OpenPools;
  return *pools;
}

}  // namespace

Lease::Lease(std::shared_ptr<DatabasePool> pool, std::unique_ptr<Connection> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

Lease::~Lease() {
  if (!pool_ || !conn_) return;
  // The next command on this connection must not find itself inside someone's transaction.
  conn_->roll_back_open_transaction();
  pool_->release(std::move(conn_));
}

// The checked folder of a database file and the one path every connection to that file opens,
// shared by every pool of the file: SQLite keeps one state per file, and two pools of one file
// under two names lost the WAL (one pool's last close took itself for the file's last).
struct CheckedFolder {
  shell::Fd folder;
  std::string path;
  ~CheckedFolder() { forget_expected_file(path); }
};

namespace {

struct Folders {
  std::mutex mutex;
  std::map<std::pair<dev_t, ino_t>, std::weak_ptr<CheckedFolder>> by_file;
};

Folders& folders() {
  static auto* f = new Folders;
  return *f;
}

}  // namespace

DatabasePool::DatabasePool(std::filesystem::path file, PoolOptions options,
                           std::shared_ptr<CheckedFolder> checked)
    : checked_(std::move(checked)), file_(std::move(file)), options_(options) {}

DatabasePool::~DatabasePool() = default;

std::shared_ptr<DatabasePool> DatabasePool::open(CheckedFile checked, PoolOptions options) {
  std::shared_ptr<CheckedFolder> folder;
  {
    auto& all = folders();
    std::lock_guard lock(all.mutex);
    auto& slot = all.by_file[{checked.dev, checked.ino}];
    folder = slot.lock();
    if (!folder) {
      folder = std::make_shared<CheckedFolder>();
      folder->path = "/proc/self/fd/" + std::to_string(checked.folder.get()) + "/" + checked.name;
      folder->folder = std::move(checked.folder);
      expect_file(folder->path, checked.dev, checked.ino);
      slot = folder;
    }
  }
  std::filesystem::path file = folder->path;
  return start(std::shared_ptr<DatabasePool>(new DatabasePool(file, options, std::move(folder))));
}

std::shared_ptr<DatabasePool> DatabasePool::open(std::filesystem::path file, PoolOptions options) {
  return start(std::shared_ptr<DatabasePool>(new DatabasePool(std::move(file), options, nullptr)));
}

std::shared_ptr<DatabasePool> DatabasePool::start(std::shared_ptr<DatabasePool> pool) {
  auto first = std::make_unique<Connection>(pool->file_, pool->options_.connection);
  pool->idle_.push_back({std::move(first), std::chrono::steady_clock::now()});
  pool->open_ = 1;
  auto& all = open_pools();
  std::lock_guard lock(all.mutex);
  std::erase_if(all.pools, [](const std::weak_ptr<DatabasePool>& p) { return p.expired(); });
  all.pools.push_back(pool);
  return pool;
}

Lease DatabasePool::acquire() {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + options_.acquire_timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (closed_) throw SqlBridgeError(SqlBridgeError::Kind::Sql, kPoolClosed);
    while (!idle_.empty()) {
      Idle entry = std::move(idle_.back());
      idle_.pop_back();
      auto now = clock::now();
      if (now - entry.since < options_.idle_timeout &&
          now - entry.conn->opened_at() < options_.max_lifetime) {
        return Lease(shared_from_this(), std::move(entry.conn));
      }
      // Too old or idle too long: close it outside the lock and open a fresh one below.
      --open_;
      lock.unlock();
      entry.conn.reset();
      lock.lock();
      if (closed_) throw SqlBridgeError(SqlBridgeError::Kind::Sql, kPoolClosed);
    }
    if (open_ < options_.max_connections) {
      ++open_;
      lock.unlock();
      std::unique_ptr<Connection> conn;
      try {
        conn = std::make_unique<Connection>(file_, options_.connection);
      } catch (...) {
        lock.lock();
        --open_;
        cv_.notify_all();
        throw;
      }
      lock.lock();
      if (closed_) {
        --open_;
        lock.unlock();
        conn.reset();
        cv_.notify_all();
        throw SqlBridgeError(SqlBridgeError::Kind::Sql, kPoolClosed);
      }
      return Lease(shared_from_this(), std::move(conn));
    }
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() &&
        (closed_ || open_ >= options_.max_connections)) {
      if (closed_) throw SqlBridgeError(SqlBridgeError::Kind::Sql, kPoolClosed);
      throw SqlBridgeError(SqlBridgeError::Kind::Sql, kPoolTimedOut);
    }
  }
}

void DatabasePool::release(std::unique_ptr<Connection> conn) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    --open_;
    lock.unlock();
    conn.reset();
    cv_.notify_all();
    return;
  }
  idle_.push_back({std::move(conn), std::chrono::steady_clock::now()});
  lock.unlock();
  cv_.notify_one();
}

void DatabasePool::put_back(Idle entry, bool last) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    --open_;
    lock.unlock();
    entry.conn.reset();
    cv_.notify_all();
    return;
  }
  // Handed out from the back: one put first waits behind those in use lately.
  if (last)
    idle_.insert(idle_.begin(), std::move(entry));
  else
    idle_.push_back(std::move(entry));
  lock.unlock();
  cv_.notify_one();
}

void DatabasePool::open_idle(size_t count) {
  count = std::min(count, options_.max_connections);
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (closed_ || open_ >= count) return;
      ++open_;
    }
    std::unique_ptr<Connection> conn;
    try {
      conn = std::make_unique<Connection>(file_, options_.connection);
    } catch (...) {
      std::lock_guard lock(mutex_);
      --open_;
      cv_.notify_all();
      return;
    }
    // Behind the connections in use lately, whose caches are warm; a command's next one is the
    // same connection (and its last inserted row id) as long as it is free.
    put_back({std::move(conn), std::chrono::steady_clock::now()}, true);
  }
}

size_t DatabasePool::open_connections() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void DatabasePool::release_idle_memory() {
  // Taken out while they are released, so a command meanwhile opens another rather than wait.
  std::vector<Idle> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(idle_);
  }
  for (auto& entry : taken) {
    entry.conn->release_memory();
    put_back(std::move(entry));
  }
}

void release_idle_memory_of_open_pools() {
  std::vector<std::shared_ptr<DatabasePool>> pools;
  {
    auto& all = open_pools();
    std::lock_guard lock(all.mutex);
    for (auto& p : all.pools)
      if (auto pool = p.lock()) pools.push_back(std::move(pool));
  }
  for (auto& pool : pools) pool->release_idle_memory();
}

void DatabasePool::close() {
  std::vector<Idle> idle;
  std::unique_lock lock(mutex_);
  closed_ = true;
  idle.swap(idle_);
  open_ -= idle.size();
  lock.unlock();
  cv_.notify_all();
  idle.clear();
  lock.lock();
  cv_.wait(lock, [&] { return open_ == 0; });
}

bool DatabasePool::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace quorva::sql
