// The command registry between the page and the host services. Knows no GTK and no service:
// services register handlers, transports (WebKit, stdio) feed calls in.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "shell/task_pool.h"

namespace quorva::shell {

// Ordered: SQL rows travel as objects keyed by column name in column order.
using Json = nlohmann::ordered_json;

// Bounds of one request from the page, whatever its transport (a headless line, a WebKit
// message). Large file bytes travel in chunks well below it.
inline constexpr size_t kMaxRequestBytes = size_t{64} << 20;
inline constexpr size_t kMaxRequestDepth = 128;
// Values (keys included) one request may make the parser build: an array of `{}` under the byte
// cap would otherwise take some 50 bytes of memory for each 3 of text. The page's largest
// requests (batch parts of 12 MiB by its own count) hold a fraction of it.
inline constexpr size_t kMaxRequestValues = size_t{2} << 20;
// The refusal of a request over kMaxRequestBytes, answered without reading it.
std::string request_too_large_text();

// Parses one request's text within the bounds above; on refusal returns a discarded value and
// sets `error` to the text to answer. Never throws but for std::bad_alloc.
Json parse_request(std::string_view text, std::string& error);

// One request of the line protocol: `{"id", "cmd", "args"}`.
struct Request {
  Json id;  // null when none shows
  std::string cmd;
  Json args;
};
// Reads a request line within the bounds above. On refusal answers false with `error` set and
// `out.id` the id the text shows (from its start when it cannot be read whole), so that the
// caller is not left waiting.
bool read_request(std::string_view text, Request& out, std::string& error);
// The `id` of a request that could not be read whole (too long, not JSON), taken from its start,
// so that its error still reaches the caller; null when none shows before the fault.
Json request_id(std::string_view text);

// JSON text written once, into the buffer its answer is sent from: room is kept before it for
// the transport's envelope (`{"id":1,"ok":`), which is written there in place. Past its first
// piece the text grows by pieces of their own instead of moving into ever larger buffers (each
// move held the old buffer and the new one at once: twice the answer), and `take` gathers them
// into one, handing each piece back as it is copied.
class JsonText {
 public:
  static constexpr size_t kHeadroom = 48;
  static constexpr size_t kPieceBytes = size_t{4} << 20;
  explicit JsonText(size_t reserve = 0);
  ~JsonText();
  JsonText(const JsonText&) = delete;
  JsonText& operator=(const JsonText&) = delete;
  void put(char c) {
    if (pieces_.empty() && bytes_.size() < kFirstBytes)
      bytes_.push_back(static_cast<std::uint8_t>(c));
    else
      put_more(&c, 1);
  }
  void put(const char* p, size_t n) {
    if (pieces_.empty() && bytes_.size() + n <= kFirstBytes) {
      auto* b = reinterpret_cast<const std::uint8_t*>(p);
      bytes_.insert(bytes_.end(), b, b + n);
    } else {
      put_more(p, n);
    }
  }
  void put(std::string_view s) { put(s.data(), s.size()); }
  void reserve(size_t n) { bytes_.reserve(kHeadroom + std::min(n, kPieceBytes)); }
  char last() const {
    return static_cast<char>(pieces_.empty() ? bytes_.back() : pieces_.back().data[pieces_.back().used - 1]);
  }
  size_t size() const { return bytes_.size() - kHeadroom + in_pieces_; }
  // Drops what was written after the first `n` bytes.
  void truncate(size_t n);
  // The text while it is in one piece (tests and small answers).
  std::string_view view() const;
  // The text as an answer value (see raw_json), in one buffer: the first piece moves along
  // uncopied.
  Json take();

 private:
  static constexpr size_t kFirstBytes = kHeadroom + kPieceBytes;
  struct Piece {
    std::uint8_t* data;
    size_t used;
  };
  void put_more(const char* p, size_t n);
  void drop_pieces();
  std::vector<std::uint8_t> bytes_;
  std::vector<Piece> pieces_;
  size_t in_pieces_ = 0;
};

// An answer already written as JSON text (the rows of a select), carried inside a Json so that
// handlers keep one return type; transports send the text as it is.
Json raw_json(std::string text);
bool is_raw_json(const Json& value);
std::string_view raw_json_text(const Json& value);

// Bytes inside an answer (a file's piece). A transport that carries bytes as they are sends
// them so; a text transport writes them as a Base64 string.
Json bytes_value(std::string_view data);
bool is_bytes(const Json& value);
std::string_view bytes_view(const Json& value);
// The value with every bytes value in it written as its Base64 string.
void bytes_as_base64(Json& value);

// The answer `{"<key>": value}` (key "ok" or "error") as a transport sends it, with `head` in
// place of its opening `{` (e.g. `{"id":1,`) and `tail` after it (a line's end). Raw JSON text
// is wrapped inside its own buffer; other values are written once.
class Envelope {
 public:
  Envelope(std::string_view key, Json value, std::string_view head = "{", std::string_view tail = "");
  // Followed by a NUL, for the APIs that take C strings.
  const char* data() const {
    return raw_.empty() ? text_.data() : reinterpret_cast<const char*>(raw_.data()) + start_;
  }
  size_t size() const { return size_; }
  std::string_view text() const { return {data(), size_}; }

 private:
  std::string text_;
  std::vector<std::uint8_t> raw_;
  size_t start_ = 0;
  size_t size_ = 0;
};
// The envelope's text as a string (tests and tools).
std::string answer_text(std::string_view key, const Json& value, std::string_view head = "{");
// From this size on an answer counts as large: what it used is handed back once it is sent.
inline constexpr size_t kLargeAnswerBytes = size_t{4} << 20;
// Hands freed memory back to the system after a large answer, so one big select does not keep
// the process large.
void release_memory_after(size_t answer_bytes);

// A count of answer bytes (the SQL bridge's answers being written) that a handler running for
// the router keeps until its answer has been handed over: `give_back(bytes)` runs once the reply
// has returned (the headless host has written the line; the window's transport has its text), so
// answers waiting for their turn stay counted. False outside a command: give it back yourself.
bool hold_until_replied(size_t bytes, void (*give_back)(size_t));

// A failure answered to the caller as its text ("what failed: cause").
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& text) : std::runtime_error(text), text_(text) {}
  explicit CommandError(const char* text) : CommandError(std::string(text)) {}
  // The whole text: what() ends at the first NUL, and a path or a name the page sent may hold one.
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// An error text as answered: a NUL written as \0, so that no reader of a C string stops at it and
// shows the start of the text as the whole (a path the page sent, cut, named another file).
std::string answer_error_text(std::string text);

// Who is calling. The transport fills it in; permission checks read it.
struct Caller {
  std::string window_label;  // "main" for the application window
  std::string origin;        // origin of the calling page, e.g. "quorva-app://localhost"
  bool own_content = false;  // the page is served from the built-in asset scheme
};

// Named arguments of one call with decoding that refuses a missing or mistyped key
// before the command runs. Unknown keys are ignored.
class Args {
 public:
  Args(std::string command, Json object);

  const std::string& command() const { return command_; }
  const Json& raw() const { return object_; }
  bool has(const std::string& key) const;

  std::string str(const std::string& key) const;
  std::optional<std::string> opt_str(const std::string& key) const;
  double number(const std::string& key) const;
  std::optional<double> opt_number(const std::string& key) const;
  int64_t integer(const std::string& key) const;
  std::optional<int64_t> opt_integer(const std::string& key) const;
  bool boolean(const std::string& key) const;
  std::optional<bool> opt_boolean(const std::string& key) const;
  const Json& object(const std::string& key) const;
  const Json& array(const std::string& key) const;
  // Any JSON value, present (null counts as present).
  const Json& value(const std::string& key) const;

  // The shell's refusal text for a bad argument.
  [[noreturn]] void fail(const std::string& key, const std::string& why) const;

 private:
  const Json* find(const std::string& key) const;
  std::string command_;
  Json object_;
};

enum class RunOn {
  Inline,  // on the thread that delivered the call (the main thread in the application)
  Pool,    // as a task on the host's task pool
};

using Handler = std::function<Json(const Caller&, const Args&)>;

// ok: value is the result; !ok: value is the failure text (a JSON string).
using Reply = std::function<void(bool ok, Json value)>;

// Returns a refusal text, or nothing when the call may run.
using PermissionCheck = std::function<std::optional<std::string>(const Caller&, const std::string& command)>;

// Host-to-page events; the transport installs the sink.
using EventSink = std::function<void(const std::string& name, const Json& payload)>;

class CommandRouter {
 public:
  explicit CommandRouter(std::shared_ptr<TaskPool> pool);

  // A name registered already is refused (std::logic_error); the first handler stays.
  void add(const std::string& name, RunOn run_on, Handler handler);
  // A command that runs as a task on `workers` (a lane of the host's pool, see
  // TaskPool::add_lane), apart from every other command.
  void add(const std::string& name, std::shared_ptr<TaskPool> workers, Handler handler);
  bool has(const std::string& name) const;
  // Every registered name, in order.
  std::vector<std::string> names() const;
  void set_permission_check(PermissionCheck check);

  // Decodes, checks, runs and answers. The reply runs on the calling thread for Inline
  // commands and on a pool thread for Pool commands; transports hop as they need.
  void invoke(const Caller& caller, const std::string& name, Json args, Reply reply);

  // Runs a call and waits for its answer (tests and tools).
  std::pair<bool, Json> invoke_sync(const Caller& caller, const std::string& name, const Json& args);

  void set_event_sink(EventSink sink);
  void emit(const std::string& name, const Json& payload) const;

  TaskPool& pool() { return *pool_; }

 private:
  struct Entry {
    RunOn run_on;
    Handler handler;
    std::shared_ptr<TaskPool> workers;  // when set, instead of the host's pool
  };
  void put(const std::string& name, std::shared_ptr<Entry> entry);
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;
  PermissionCheck permission_check_;
  EventSink event_sink_;
  std::shared_ptr<TaskPool> pool_;
};

}  // namespace quorva::shell
