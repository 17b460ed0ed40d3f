#include "sql_bridge/bridge.h"

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <system_error>

#include "shell/log.h"
#include "sql_bridge/connection.h"
#include "sql_bridge/migrator.h"
#include "sql_bridge/pool.h"

namespace quorva::sql {

namespace {

using migrations::MigrationKind;
using migrations::MigrationStep;
using shell::Args;
using shell::Caller;
using shell::CommandError;
using shell::RunOn;

class Bridge {
 public:
  Bridge(std::filesystem::path database_dir, std::vector<MigrationStep> app_migrations)
      : database_dir_(std::move(database_dir)) {
    pending_.emplace(kAppDatabase, std::move(app_migrations));
  }

  std::string load(const std::string& db) {
    auto pool = connect(db);
    {
      std::lock_guard lock(pending_mutex_);
      auto it = pending_.find(db);
      if (it != pending_.end()) {
        std::vector<MigrationStep> steps;
        for (auto& step : it->second) {
          if (step.kind == MigrationKind::Up) steps.push_back(std::move(step));
        }
        pending_.erase(it);
        // The taken steps are not put back on failure: the next start retries.
        try {
          run_migrations(pool->file(), steps);
        } catch (const CommandError& e) {
          log::error(std::string("sql: migrating ") + db + " failed: " + e.what());
          throw;
        }
      }
    }
    std::shared_ptr<DatabasePool> replaced;
    {
      std::unique_lock lock(registry_mutex_);
      auto& slot = registry_[db];
      replaced = std::move(slot);
      slot = std::move(pool);
    }
    // A replaced pool closes its connections once the commands still using them are done.
    return db;
  }

  Json execute(const std::string& db, const std::string& query, const Json& values) {
    Lease conn = find(db)->acquire();
    RunResult r = conn->run(query, values);
    return Json::array({r.rows_affected, r.last_insert_id});
  }

  Json select(const std::string& db, const std::string& query, const Json& values) {
    Lease conn = find(db)->acquire();
    Json rows = Json::array();
    conn->run(query, values, &rows);
    return rows;
  }

  struct BatchStatement {
    std::string_view query;
    const Json* values;
  };

  void execute_batch(const std::string& db, const std::vector<BatchStatement>& statements) {
    Lease conn = find(db)->acquire();
    conn->exec("BEGIN");
    try {
      for (const auto& s : statements) conn->run(s.query, *s.values);
      conn->exec("COMMIT");
    } catch (...) {
      // Also after a failed COMMIT, so the connection never goes back inside a transaction.
      if (!sqlite3_get_autocommit(conn->handle()))
        sqlite3_exec(conn->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  void close(const std::optional<std::string>& db) {
    std::vector<std::shared_ptr<DatabasePool>> pools;
    {
      std::shared_lock lock(registry_mutex_);
      if (db) {
        auto it = registry_.find(*db);
        if (it == registry_.end()) throw CommandError("database " + *db + " not loaded");
        pools.push_back(it->second);
      } else {
        for (auto& [name, pool] : registry_) pools.push_back(pool);
      }
    }
    for (auto& pool : pools) pool->close();
  }

 private:
  std::shared_ptr<DatabasePool> connect(const std::string& db) {
    std::filesystem::path file = database_file(db, database_dir_);
    std::error_code ec;
    std::filesystem::create_directories(database_dir_, ec);
    if (ec) throw CommandError("creating the database folder failed: " + ec.message());
    return DatabasePool::open(file, PoolOptions{});
  }

  // The pool stays alive through the command even if a `load` replaces it meanwhile.
  std::shared_ptr<DatabasePool> find(const std::string& db) {
    std::shared_lock lock(registry_mutex_);
    auto it = registry_.find(db);
    if (it == registry_.end()) throw CommandError("database " + db + " not loaded");
    return it->second;
  }

  const std::filesystem::path database_dir_;
  std::shared_mutex registry_mutex_;
  std::map<std::string, std::shared_ptr<DatabasePool>> registry_;
  std::mutex pending_mutex_;
  std::map<std::string, std::vector<MigrationStep>> pending_;
};

std::vector<Bridge::BatchStatement> batch_statements(const Args& args) {
  const Json& list = args.array("statements");
  std::vector<Bridge::BatchStatement> out;
  out.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const Json& s = list[i];
    const Json* query = nullptr;
    const Json* values = nullptr;
    if (s.is_object()) {
      auto q = s.find("query");
      auto v = s.find("values");
      if (q != s.end()) query = &*q;
      if (v != s.end()) values = &*v;
    } else if (s.is_array() && s.size() == 2) {
      query = &s[0];
      values = &s[1];
    }
    if (!query || !query->is_string() || !values || !values->is_array()) {
      args.fail("statements", "statement " + std::to_string(i) +
                                  " must be {\"query\": string, \"values\": array} or [query, values]");
    }
    out.push_back({query->get_ref<const std::string&>(), values});
  }
  return out;
}

}  // namespace

std::filesystem::path database_file(const std::string& db, const std::filesystem::path& database_dir) {
  auto colon = db.find(':');
  if (colon == std::string::npos || db.compare(0, colon, "sqlite") != 0) {
    throw CommandError("invalid connection url: " + db);
  }
  // operator/ keeps an absolute right-hand side as it is.
  return database_dir / std::filesystem::path(db.substr(colon + 1));
}

void register_sql_bridge(shell::Host& host, std::vector<MigrationStep> migrations) {
  if (auto refusal = sqlite_version_refusal(sqlite3_libversion_number(), sqlite3_libversion())) {
    log::error(*refusal);
    throw std::runtime_error(*refusal);
  }
  auto bridge = std::make_shared<Bridge>(host.paths.database_dir, std::move(migrations));
  auto& router = host.router;

  router.add("plugin:sql|load", RunOn::Pool,
             [bridge](const Caller&, const Args& args) { return Json(bridge->load(args.str("db"))); });
  router.add("plugin:sql|execute", RunOn::Pool, [bridge](const Caller&, const Args& args) {
    std::string db = args.str("db");
    std::string query = args.str("query");
    return bridge->execute(db, query, args.array("values"));
  });
  router.add("plugin:sql|select", RunOn::Pool, [bridge](const Caller&, const Args& args) {
    std::string db = args.str("db");
    std::string query = args.str("query");
    return bridge->select(db, query, args.array("values"));
  });
  router.add("plugin:sql|execute_batch", RunOn::Pool, [bridge](const Caller&, const Args& args) {
    std::string db = args.str("db");
    auto statements = batch_statements(args);
    bridge->execute_batch(db, statements);
    return Json();
  });
  router.add("plugin:sql|close", RunOn::Pool, [bridge](const Caller&, const Args& args) {
    bridge->close(args.opt_str("db"));
    return Json(true);
  });

  host.add_exit_hook([bridge] { bridge->close(std::nullopt); });
}

}  // namespace quorva::sql
