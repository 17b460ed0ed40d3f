// The command registry between the page and the host services. Knows no GTK and no service:
// services register handlers, transports (WebKit, stdio) feed calls in.
#pragma once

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

#include "shell/task_pool.h"

namespace quorva::shell {

// Ordered: SQL rows travel as objects keyed by column name in column order.
using Json = nlohmann::ordered_json;

// Bounds of one request from the page, whatever its transport. The largest legitimate request
// writes a file of the size read_file allows, as Base64.
inline constexpr size_t kMaxRequestBytes = size_t{384} << 20;
inline constexpr size_t kMaxRequestDepth = 128;

// Parses one request's text within the bounds above; on refusal returns a discarded value and
// sets `error` to the text to answer.
Json parse_request(std::string_view text, std::string& error);

// An answer already written as JSON text (the rows of a select), carried inside a Json so that
// handlers keep one return type; transports splice the text in as it is.
Json raw_json(std::string text);
bool is_raw_json(const Json& value);
// The JSON text of an answer `{"<key>": value}` (key "ok" or "error"), prefixed by `head`
// (e.g. `{"id":1,`) when given.
std::string answer_text(std::string_view key, const Json& value, std::string_view head = "{");
// From this size on an answer counts as large: what it used is handed back once it is sent.
inline constexpr size_t kLargeAnswerBytes = size_t{4} << 20;
// Hands freed memory back to the system after a large answer, so one big select does not keep
// the process large.
void release_memory_after(size_t answer_bytes);

// A failure answered to the caller as its text ("what failed: cause").
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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

  void add(const std::string& name, RunOn run_on, Handler handler);
  bool has(const std::string& name) const;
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
  };
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;
  PermissionCheck permission_check_;
  EventSink event_sink_;
  std::shared_ptr<TaskPool> pool_;
};

}  // namespace quorva::shell
