/*
 * Brings a database file's schema up to date by running numbered SQL scripts, each in its own
 * transaction, and recording each one's checksum in a bookkeeping table inside the same database.
 * Control goes from run_migrations, which opens a single connection and sets its deadline, to
 * migrate, which compares the table with the given steps, and on to apply for each pending one. If
 * some steps are applied and others pending, the file's schema is first compared with one built in
 * memory from the applied steps, and foreign triggers and views are disarmed. The differences
 * found then go back to the caller.
 */
#include "sql_bridge/migrator.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "shell/log.h"
#include "sql_bridge/pool.h"
#include "sql_bridge/statement.h"

namespace quorva::sql {

namespace {

using migrations::MigrationStep;

std::string table() { return kBookkeepingTable; }

SqlBridgeError migration_error(const std::string& text) { return {SqlBridgeError::Kind::Migration, text}; }

// The script and its bookkeeping row commit together, so a failed step leaves neither and is
// pending again at the next run. The row starts with an execution_time of -1, replaced after the
// commit.
void apply(Connection& conn, const MigrationStep& step, const std::vector<uint8_t>& checksum,
           std::chrono::milliseconds deadline) {
  auto started = std::chrono::steady_clock::now();
  try {
    conn.exec("BEGIN");
    conn.exec(step.sql);
    Statement(conn,
              "INSERT INTO " + table() +
                  " (version, description, success, checksum, execution_time) VALUES (?1, ?2, TRUE, ?3, -1)")
        .bind_int(1, step.version)
        .bind_copy(2, step.description)
        .bind_blob(3, checksum)
        .step();
    conn.exec("COMMIT");
  } catch (const shell::CommandError& e) {
    // SQLite ends the transaction by itself on some errors, so ROLLBACK runs only while one is
    // open. Its own result is ignored, to keep the first error as the one reported.
    if (!sqlite3_get_autocommit(conn.handle()))
      sqlite3_exec(conn.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    if (conn.work_deadline_passed()) throw migration_error(migration_deadline_text(step.version, deadline));
    throw migration_error("while executing migration " + std::to_string(step.version) + ": " + e.text());
  }
  auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  Statement(conn, "UPDATE " + table() + " SET execution_time = ?1 WHERE version = ?2")
      .bind_int(1, static_cast<int64_t>(elapsed.count()))
      .bind_int(2, step.version)
      .step();
}

// `log_applied`: the file's own run tells each step it applied; the schema worked out in memory
// at every start tells nothing.
std::vector<std::string> migrate(Connection& conn, const std::vector<MigrationStep>& steps, bool log_applied,
                                 std::chrono::milliseconds deadline, const std::string& label = {}) {
  conn.exec("CREATE TABLE IF NOT EXISTS " + table() +
            " (\n"
            "  version BIGINT PRIMARY KEY,\n"
            "  description TEXT NOT NULL,\n"
            "  installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
            "  success BOOLEAN NOT NULL,\n"
            "  checksum BLOB NOT NULL,\n"
            "  execution_time BIGINT NOT NULL\n"
            ")");
  {
    // Such a row stops the run before any script; apply itself writes only TRUE, in the script's
    // own transaction.
    Statement dirty(conn,
                    "SELECT version FROM " + table() + " WHERE success = FALSE ORDER BY version LIMIT 1");
    if (dirty.step()) {
      throw migration_error("migration " + std::to_string(sqlite3_column_int64(dirty.get(), 0)) +
                            " is partially applied; repair it and remove its row from the " + table() +
                            " table");
    }
  }
  std::map<int64_t, std::vector<uint8_t>> applied;
  {
    Statement rows(conn, "SELECT version, checksum FROM " + table() + " ORDER BY version");
    while (rows.step()) {
      // SQLite gives a null pointer for an empty blob; with n at 0 that makes an empty vector,
      // which no script's checksum equals, so the step counts as modified.
      auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(rows.get(), 1));
      int n = sqlite3_column_bytes(rows.get(), 1);
      applied.emplace(sqlite3_column_int64(rows.get(), 0), std::vector<uint8_t>(p, p + n));
    }
  }
  std::map<int64_t, const MigrationStep*> known;
  for (const auto& step : steps) known.emplace(step.version, &step);
  // A database that is ahead of the steps is refused: with 1, 2 and 3 recorded and only 1 and 2
  // given, this throws for 3 before anything runs.
  for (const auto& [version, checksum] : applied) {
    if (!known.count(version)) {
      throw migration_error("migration " + std::to_string(version) +
                            " was previously applied but is missing in the resolved migrations");
    }
  }
  // A trigger or view the applied migrations did not make fires inside the pending ones' scripts
  // (an endless one held the start; one multiplying amounts did so as a migration rewrote the
  // rows): disarmed against the schema the applied ones make, before any pending step runs.
  std::vector<std::string> differences;
  const bool pending = std::any_of(steps.begin(), steps.end(),
                                   [&](const MigrationStep& s) { return !applied.count(s.version); });
  // A new database or one with nothing pending skips the comparison and returns an empty list. The
  // run inside migrated_schema passes log_applied as false, so it cannot come back here and
  // recurse.
  if (log_applied && pending && !applied.empty()) {
    std::vector<MigrationStep> made;
    for (const auto& step : steps)
      if (applied.count(step.version)) made.push_back(step);
    const auto expected = migrated_schema(made);
    const auto found = schema_objects(conn.handle());
    // Taken before disarming, so the list tells the schema as it was found, including tables and
    // indexes that disarm_schema leaves alone.
    differences = schema_differences(expected, found);
    if (!differences.empty()) disarm_schema(conn, label, expected, found);
  }
  // `applied` is not updated in this loop. If two pending steps share a version, the second fails
  // on the table's primary key and is rolled back.
  for (const auto& step : steps) {
    auto checksum = script_checksum(step.sql);
    auto it = applied.find(step.version);
    if (it != applied.end()) {
      if (it->second != checksum) {
        throw migration_error("migration " + std::to_string(step.version) +
                              " was previously applied but has been modified");
      }
      continue;
    }
    apply(conn, step, checksum, deadline);
    if (log_applied) log::info("sql: applied migration " + step.description);
  }
  return differences;
}

}  // namespace

std::string migration_deadline_text(int64_t version, std::chrono::milliseconds deadline) {
  char figure[32];
  // Milliseconds to seconds without trailing zeros: 1500 gives "1.5" and 30000 gives "30".
  std::snprintf(figure, sizeof figure, "%g", static_cast<double>(deadline.count()) / 1000.0);
  return "while executing migration " + std::to_string(version) + ": the migrations did not end within " +
         figure + " s";
}

// Taken over the exact bytes, so even a changed space or comment in an applied script makes
// migrate refuse it.
std::vector<uint8_t> script_checksum(std::string_view sql) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA384);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(sql.data()), static_cast<gssize>(sql.size()));
  std::vector<uint8_t> digest(48);
  gsize len = digest.size();
  g_checksum_get_digest(sum, digest.data(), &len);
  g_checksum_free(sum);
  digest.resize(len);
  return digest;
}

// Reads only the main schema, so temporary objects are not listed.
std::vector<SchemaObject> schema_objects(sqlite3* db) {
  std::vector<SchemaObject> out;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT type, name, sql FROM main.sqlite_master ORDER BY type, name", -1, &stmt,
                         nullptr) != SQLITE_OK) {
    std::string text = database_error_text(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
    throw SqlBridgeError(SqlBridgeError::Kind::Sql, text);
  }
  // The sql column is NULL for the indexes SQLite makes itself for UNIQUE and PRIMARY KEY; they
  // get an empty text.
  auto text = [&](int i) {
    auto* p = sqlite3_column_text(stmt, i);
    return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
  };
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) out.push_back({text(0), text(1), text(2)});
  sqlite3_finalize(stmt);
  // A list cut short (interrupted at its deadline) would tell objects missing that are there.
  if (rc != SQLITE_DONE)
    throw SqlBridgeError(SqlBridgeError::Kind::Sql,
                         database_error_text(sqlite3_extended_errcode(db), sqlite3_errmsg(db)));
  return out;
}

// Because migrate also creates the bookkeeping table here, that table is in the expected schema
// and is not reported as unexpected in the file. The zero duration only feeds the error text; no
// deadline is set on this connection.
std::vector<SchemaObject> migrated_schema(const std::vector<MigrationStep>& steps) {
  ConnectionSettings settings;
  settings.foreign_keys = false;
  settings.guarded = false;
  Connection conn(":memory:", settings);
  migrate(conn, steps, false, std::chrono::milliseconds::zero());
  return schema_objects(conn.handle());
}

// Objects are matched by type and name, then by their exact SQL text, so a difference in spacing
// counts as changed. With table a and index b expected, and an altered a and a view v found, the
// result is "changed table a", "unexpected view v", "missing index b".
std::vector<std::string> schema_differences(const std::vector<SchemaObject>& expected,
                                            const std::vector<SchemaObject>& found) {
  std::map<std::pair<std::string, std::string>, const SchemaObject*> made, seen;
  for (const auto& o : expected) made[{o.type, o.name}] = &o;
  for (const auto& o : found) seen[{o.type, o.name}] = &o;
  std::vector<std::string> out;
  for (const auto& [key, o] : seen) {
    auto it = made.find(key);
    if (it == made.end())
      out.push_back("unexpected " + key.first + " " + key.second);
    else if (it->second->sql != o->sql)
      out.push_back("changed " + key.first + " " + key.second);
  }
  for (const auto& [key, o] : made)
    if (!seen.count(key)) out.push_back("missing " + key.first + " " + key.second);
  return out;
}

// Acts only on triggers and views, which hold no rows, so dropping one loses no stored data. A
// failure is logged and the loop goes on to the next object.
void disarm_schema(Connection& conn, const std::string& db, const std::vector<SchemaObject>& expected,
                   const std::vector<SchemaObject>& found) {
  std::map<std::pair<std::string, std::string>, const SchemaObject*> made;
  for (const auto& o : expected) made[{o.type, o.name}] = &o;
  auto runs = [](const SchemaObject& o) { return o.type == "trigger" || o.type == "view"; };
  // Doubles quotes inside the name, as SQL identifiers need: a"b becomes "a""b".
  auto quoted = [](const std::string& name) {
    std::string q = "\"";
    for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + '"';
  };
  auto drop = [&](const SchemaObject& o) {
    conn.exec("DROP " + std::string(o.type == "view" ? "VIEW" : "TRIGGER") + " IF EXISTS main." +
              quoted(o.name));
  };
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& o : found) {
    seen.insert({o.type, o.name});
    if (!runs(o)) continue;
    auto it = made.find({o.type, o.name});
    if (it != made.end() && it->second->sql == o.sql) continue;
    try {
      drop(o);
      if (it == made.end()) {
        log::error("sql: dropped the " + o.type + " " + o.name + " of " + db +
                   ", which its migrations did not make: " + o.sql);
      } else {
        conn.exec(it->second->sql);
        log::error("sql: made the " + o.type + " " + o.name + " of " + db +
                   " again as its migrations made it; it was: " + o.sql);
      }
    } catch (const std::exception& e) {
      log::error("sql: the " + o.type + " " + o.name + " of " + db + " could not be disarmed: " + e.what());
    }
  }
  for (const auto& o : expected) {
    // Only triggers are made again; a missing view appears just in the list of differences.
    if (o.type != "trigger" || seen.count({o.type, o.name})) continue;
    try {
      conn.exec(o.sql);
      log::error("sql: made the missing trigger " + o.name + " of " + db + " again");
    } catch (const std::exception& e) {
      log::error("sql: the missing trigger " + o.name + " of " + db + " could not be made: " + e.what());
    }
  }
}

std::vector<std::string> run_migrations(const std::filesystem::path& file,
                                        const std::vector<MigrationStep>& steps,
                                        std::chrono::milliseconds deadline, const std::string& label) {
  PoolOptions options;
  options.max_connections = 1;
  // SQLite ignores a change of foreign_keys inside a transaction, so it must be off before apply's
  // BEGIN, not switched in a script.
  options.connection.foreign_keys = false;
  options.connection.guarded = false;
  auto pool = DatabasePool::open(file, options);
  std::vector<std::string> differences;
  try {
    Lease conn = pool->acquire();
    // One deadline for the whole run, not per step: with 30 s, a first step that takes 20 s leaves
    // 10 s for the rest.
    conn->set_work_deadline(std::chrono::steady_clock::now() + deadline);
    differences = migrate(*conn, steps, true, deadline, label.empty() ? file.string() : label);
  } catch (...) {
    // The lease has gone out of scope by now and given its connection back. This matters because
    // close waits until no connection is open, and would wait forever on a lease still held here.
    pool->close();
    throw;
  }
  pool->close();
  return differences;
}

}  // namespace quorva::sql
