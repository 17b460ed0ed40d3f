// A sync snapshot written into its book by the host: the container is inflated, its rows and
// field clocks found, checked and written here, so a large book never crosses to the page twice
// as text and objects. The host takes only a snapshot it can read whole; for any other it answers
// that it did not take it, and the page reads that one itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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

// One statement of the page: its text and its bound values.
struct SnapshotStatement {
  std::string_view query;
  const Json* values;
};

// Most bytes a snapshot may inflate to, as the page allows.
inline constexpr size_t kMaxSnapshotInflatedBytes = size_t{1} << 30;
// How deep the document may nest for the host to read it.
inline constexpr size_t kMaxSnapshotDepth = 128;

// A snapshot read on threads of its own while the caller writes what is read so far, so the
// inflating and parsing overlap the writing. Every check is the page's, but many are known only
// at the end (a link to a row further on, a damaged tail): the caller writes inside one
// transaction and rolls it back when `write` answers false.
class SnapshotReading {
 public:
  // Starts reading at once. `gz` must outlive the reading.
  SnapshotReading(std::string_view gz, const std::string& book_id, const SnapshotRules& rules,
                  size_t max_inflated_bytes = kMaxSnapshotInflatedBytes);
  // Stops the reading where it is and waits for its threads.
  ~SnapshotReading();
  SnapshotReading(const SnapshotReading&) = delete;
  SnapshotReading& operator=(const SnapshotReading&) = delete;

  // Writes the rows, then the clocks by the page's `clock_query` (each of its statements bound:
  // table, device, entries, sets), inside the caller's transaction, after the caller's clear and wipe. The
  // clocks of the cross-book links the snapshot brings go by `link_clear` (its last value becomes their ids)
  // just before those links are written. True when the snapshot was read whole and held; false
  // when it is not one the host takes (the caller must roll back: some of it may be written).
  // Throws what the database threw, unless the reading would have refused the snapshot anyway.
  bool write(Connection& conn, const std::string& device_id, std::string_view clock_query,
             SnapshotStatement link_clear);

  // Where the time went, in ms: for the log line of a snapshot taken.
  struct Times {
    double inflate = 0, read = 0, rows = 0, clocks = 0, waited = 0;
  };
  const Times& times() const { return times_; }

  // One value of a row, pointing into the document or a decoded copy.
  struct Cell {
    enum Kind : uint8_t { Null, Real, Text };
    const char* text = nullptr;
    double real = 0;
    uint32_t size = 0;
    Kind kind = Null;
  };

 private:
  struct Table {
    const SnapshotTable* rule = nullptr;
    bool present = false;  // columns known: batches may follow
    bool done = false;     // every row read
    std::vector<std::string> columns;
    std::deque<std::vector<Cell>> batches;  // whole rows, at most kBatchRows a batch
    std::vector<std::string> link_ids;      // of the cross-book links, when done
  };
  struct ClockPart {
    std::string table, entries;
  };
  enum class Verdict { Reading, Taken, Refused, Failed };

  void read();
  bool read_document();
  bool read_rows(std::string_view span);
  bool read_table(Table& table, std::string_view span);
  bool read_clocks(std::string_view span);
  bool links_hold();
  std::string_view keep(std::string decoded);
  // Waits under `lock` until `ready` holds or the reading ended; false when it ended refused.
  template <typename Ready>
  bool wait_for(std::unique_lock<std::mutex>& lock, Ready ready);
  bool write_table(Connection& conn, size_t at, std::optional<Cell>& main_account);

  std::string_view gz_;
  std::string book_id_;
  const SnapshotRules rules_;
  size_t max_inflated_;
  std::chrono::steady_clock::time_point started_;
  std::string text_;
  std::deque<std::string> decoded_;  // texts that had escapes, kept for the cells
  bool valid_ = false;               // the whole document is JSON and UTF-8
  Times times_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  Verdict verdict_ = Verdict::Reading;
  std::exception_ptr failure_;
  std::vector<Table> tables_;  // in the rules' order
  std::deque<ClockPart> clock_parts_;
  std::string sets_;  // the clocks' sets as JSON
  bool clocks_done_ = false;

  std::thread validator_;
  std::thread reader_;
};

}  // namespace quorva::sql
