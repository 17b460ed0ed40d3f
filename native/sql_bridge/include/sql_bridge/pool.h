// A pool of connections to one database file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fs_scope/fs_scope.h"
#include "sql_bridge/connection.h"

namespace quorva::sql {

// The bridge's limits per database; the page's commands wait at most `acquire_timeout` for a
// connection, so a few long statements cannot hold every later command for long.
struct PoolOptions {
  size_t max_connections = 10;
  std::chrono::milliseconds acquire_timeout{5'000};
  std::chrono::seconds idle_timeout{600};
  std::chrono::seconds max_lifetime{1800};
  ConnectionSettings connection;
};

class DatabasePool;

// A database file checked once, at its load: the folder holding it, opened with no link on the
// way, the file's name there, and which file it was. Every connection of the pool, and the
// file's journal and WAL, open it through the folder's descriptor (/proc/self/fd/N/name), so a
// rename or a link put on its path afterwards leads nowhere else; a connection that finds
// another file under the name is refused.
struct CheckedFile {
  shell::Fd folder;
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
};

// A connection taken from the pool; goes back when destroyed.
class Lease {
 public:
  Lease(std::shared_ptr<DatabasePool> pool, std::unique_ptr<Connection> conn);
  ~Lease();
  Lease(Lease&&) = default;
  Lease& operator=(Lease&&) = delete;
  Connection* operator->() const { return conn_.get(); }
  Connection& operator*() const { return *conn_; }

 private:
  std::shared_ptr<DatabasePool> pool_;
  std::unique_ptr<Connection> conn_;
};

class DatabasePool : public std::enable_shared_from_this<DatabasePool> {
 public:
  // Opens the first connection at once, so a file that cannot be opened fails here.
  static std::shared_ptr<DatabasePool> open(std::filesystem::path file, PoolOptions options);
  static std::shared_ptr<DatabasePool> open(CheckedFile checked, PoolOptions options);
  ~DatabasePool();

  // Waits for a free connection (or opens one under the limit); throws SqlBridgeError with the
  // timed-out or closed-pool text.
  Lease acquire();
  // Opens idle connections until the pool holds `count` (at most its limit), one after another;
  // stops when the pool is closed or a connection cannot be opened (a command then opens its own
  // and answers that failure).
  void open_idle(size_t count);
  // Connections idle, leased and being opened.
  size_t open_connections() const;
  // Refuses new leases and waits until every connection is back and closed.
  void close();
  bool closed() const;
  const std::filesystem::path& file() const { return file_; }
  // Hands back what the idle connections keep only for speed (page cache, the file's mapping);
  // leased ones are left alone. They fill again as they are used.
  void release_idle_memory();

 private:
  friend class Lease;
  struct Idle {
    std::unique_ptr<Connection> conn;
    std::chrono::steady_clock::time_point since;
  };
  DatabasePool(std::filesystem::path file, PoolOptions options,
               std::shared_ptr<struct CheckedFolder> checked);
  static std::shared_ptr<DatabasePool> start(std::shared_ptr<DatabasePool> pool);
  void release(std::unique_ptr<Connection> conn);
  // `last`: handed out after every other idle connection.
  void put_back(Idle entry, bool last = false);

  // First, so the folder outlives every connection opened through it.
  const std::shared_ptr<struct CheckedFolder> checked_;
  const std::filesystem::path file_;
  const PoolOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Idle> idle_;
  size_t open_ = 0;  // idle, leased and being opened
  bool closed_ = false;
};

// release_idle_memory of every pool still open in this process.
void release_idle_memory_of_open_pools();

}  // namespace quorva::sql
