// A book restored from one of its backups by the host (plugin:sql|restore_backup): the file is
// read, inflated, checked and written here, inside a BookRestore, so a large book's text and rows
// never cross to the page and back as requests. The host takes only a document it is sure of;
// for any other it writes nothing and answers so, and the page restores that one itself, with the
// errors it gives.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sql_bridge/batches.h"
#include "sql_bridge/connection.h"

namespace quorva::sql {

// One field of the book data format's layout of an array, as the page's layouts give it.
struct BackupField {
  // Slot: a field the page builds itself (tags, attributes, a budget's subjects); not a column.
  enum class Kind : uint8_t { Text, Int, Num, Bool, Iso, IsoNull, Slot };
  std::string name;
  Kind kind = Kind::Text;
  bool opt = false;  // left out when NULL; absent reads as NULL
  bool ext = false;  // a field later writers add: absent reads as NULL (or the default)
  std::optional<std::string> text_default;
  std::optional<double> number_default;
};
// By array name, the fields in layout order.
using BackupLayouts = std::unordered_map<std::string, std::vector<BackupField>>;

// The stamps every restored row takes: the page's write context.
struct BackupStamps {
  std::string hlc;
  std::string device_id;
  std::optional<std::string> actor_member_id;
};

// The event a restore of plugin:sql|restore_backup given a `progress` number reports on, with
// {progress, done, total}.
inline constexpr const char* kRestoreProgressEvent = "sql://restore-progress";

// Rows of the document gone through so far, of all it holds; called on the restore's thread.
using RestoreProgress = std::function<void(int64_t done, int64_t total)>;

// The arrays the restore reads; a layout must be given for each.
const std::vector<std::string>& backup_arrays();

// Most bytes a backup file may hold for the host to read it (the page's chunked read refuses
// larger files too).
inline constexpr size_t kMaxBackupFileBytes = size_t{256} << 20;

// On a connection inside a BookRestore of `book_id`: the container's document read and written as
// the page's restore would write it, after the page's `wipe`. The rows written, counted as the
// page counts them; nullopt when the host leaves this document to the page (a ZIP, a damaged or
// unexpected container, anything the page would refuse or might read otherwise, or a statement
// the database refused): the caller rolls back, since some of it may be written. `progress`, when
// given, hears of the rows as they go in, about a hundred times in all.
std::optional<int64_t> write_backup_document(Connection& conn, std::string_view container,
                                             const std::string& book_id, const BackupLayouts& layouts,
                                             const BackupStamps& stamps,
                                             const std::vector<BatchStatement>& wipe,
                                             const RestoreProgress& progress = {});

}  // namespace quorva::sql
