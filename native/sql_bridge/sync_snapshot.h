// A sync snapshot written into its book by the host: the container is inflated, its rows and
// field clocks found, checked and written here, so a large book never crosses to the page twice
// as text and objects. The host takes only a snapshot it can read whole; for any other it answers
// that it did not take it, and the page reads that one itself.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sql_bridge/connection.h"

namespace quorva::sql {

// What the page knows of one table a snapshot's rows may fill, in the order rows are inserted.
struct SnapshotTable {
  std::string name;
  std::vector<std::string> columns;  // the table's columns
  bool book_column = false;          // its rows must name the book
  std::string parent;                // the column naming its parent row, for rows without a book
  std::vector<std::pair<std::string, std::string>> links;  // column, table whose row it names
};

struct SnapshotRules {
  std::vector<SnapshotTable> tables;
  std::vector<std::string> clock_tables;  // tables the clocks may name
};

// The checked members of a snapshot.
struct SyncSnapshot {
  Json rows;    // {"version": 1, "tables": {name: {"columns": [...], "rows": [[...], ...]}}}
  Json clocks;  // {"version": 1, "sets": [[field, ...], ...], "tables": {name: [[row, hlc, set], ...]}}
  std::vector<std::string> link_ids;  // ids of the cross-book links it brings
};

// Most bytes a snapshot may inflate to, as the page allows.
inline constexpr size_t kMaxSnapshotInflatedBytes = size_t{1} << 30;
// How deep the document may nest for the host to read it.
inline constexpr size_t kMaxSnapshotDepth = 128;

// The gzip's whole content, or nullopt when it is no gzip, is damaged or cut, holds more than
// one member or inflates past `max_bytes`.
std::optional<std::string> inflate_gzip(std::string_view gz, size_t max_bytes);

// The snapshot's rows and clocks when both hold for `book_id` under the rules; nullopt
// otherwise (also for any text the host does not read as the page would).
std::optional<SyncSnapshot> read_sync_snapshot(std::string_view document, const std::string& book_id,
                                               const SnapshotRules& rules);

// Writes the rows, then the clocks by the page's `clock_query` (bound: table, device, entries,
// sets), inside the caller's transaction, after the caller's wipe.
void write_sync_snapshot(Connection& conn, const SyncSnapshot& snapshot, const std::string& book_id,
                         const std::string& device_id, const SnapshotRules& rules,
                         std::string_view clock_query);

}  // namespace quorva::sql
