#include "shell/router.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <future>

namespace quorva::shell {

namespace {

const char* type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    default:
      return "value";
  }
}

// Deepest nesting of arrays and objects, strings skipped; stops counting past `limit`.
size_t nesting_depth(std::string_view text, size_t limit) {
  size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

namespace {
constexpr std::uint64_t kRawJsonSubtype = 0x4a;
}  // namespace

Json raw_json(std::string text) {
  return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kRawJsonSubtype);
}

bool is_raw_json(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == kRawJsonSubtype;
}

std::string answer_text(std::string_view key, const Json& value, std::string_view head) {
  std::string out(head);
  out += '"';
  out += key;
  out += "\":";
  if (is_raw_json(value)) {
    const auto& bytes = value.get_binary();
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  } else {
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  out += '}';
  return out;
}

void release_memory_after(size_t answer_bytes) {
  if (answer_bytes >= kLargeAnswerBytes) malloc_trim(0);
}

Json parse_request(std::string_view text, std::string& error) {
  if (text.size() > kMaxRequestBytes) {
    error = "invalid request: larger than " + std::to_string(kMaxRequestBytes >> 20) + " MiB";
    return Json(Json::value_t::discarded);
  }
  // Copies, dumps and comparisons of a value recurse: refuse what would take the stack.
  if (nesting_depth(text, kMaxRequestDepth) > kMaxRequestDepth) {
    error = "invalid request: nested deeper than " + std::to_string(kMaxRequestDepth) + " levels";
    return Json(Json::value_t::discarded);
  }
  try {
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) error = "invalid request: not JSON";
    return value;
  } catch (const std::bad_alloc&) {
    error = "invalid request: not enough memory to read it";
    return Json(Json::value_t::discarded);
  }
}

Args::Args(std::string command, Json object) : command_(std::move(command)), object_(std::move(object)) {
  if (object_.is_null()) object_ = Json::object();
}

void Args::fail(const std::string& key, const std::string& why) const {
  throw CommandError("invalid args `" + key + "` for command `" + command_ + "`: " + why);
}

const Json* Args::find(const std::string& key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

bool Args::has(const std::string& key) const { return find(key) != nullptr; }

const Json& Args::value(const std::string& key) const {
  const Json* v = find(key);
  if (!v) fail(key, "command " + command_ + " missing required key " + key);
  return *v;
}

std::string Args::str(const std::string& key) const {
  const Json& v = value(key);
  if (!v.is_string()) fail(key, std::string("invalid type: ") + type_name(v) + ", expected a string");
  return v.get<std::string>();
}

std::optional<std::string> Args::opt_str(const std::string& key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) fail(key, std::string("invalid type: ") + type_name(*v) + ", expected a string");
  return v->get<std::string>();
}

double Args::number(const std::string& key) const {
  const Json& v = value(key);
  if (!v.is_number()) fail(key, std::string("invalid type: ") + type_name(v) + ", expected a number");
  return v.get<double>();
}

std::optional<double> Args::opt_number(const std::string& key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_number()) fail(key, std::string("invalid type: ") + type_name(*v) + ", expected a number");
  return v->get<double>();
}

int64_t Args::integer(const std::string& key) const {
  const Json& v = value(key);
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18) return static_cast<int64_t>(d);
  }
  fail(key, std::string("invalid type: ") + type_name(v) + ", expected an integer");
}

std::optional<int64_t> Args::opt_integer(const std::string& key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return integer(key);
}

bool Args::boolean(const std::string& key) const {
  const Json& v = value(key);
  if (!v.is_boolean()) fail(key, std::string("invalid type: ") + type_name(v) + ", expected a boolean");
  return v.get<bool>();
}

std::optional<bool> Args::opt_boolean(const std::string& key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return boolean(key);
}

const Json& Args::object(const std::string& key) const {
  const Json& v = value(key);
  if (!v.is_object()) fail(key, std::string("invalid type: ") + type_name(v) + ", expected an object");
  return v;
}

const Json& Args::array(const std::string& key) const {
  const Json& v = value(key);
  if (!v.is_array()) fail(key, std::string("invalid type: ") + type_name(v) + ", expected an array");
  return v;
}

CommandRouter::CommandRouter(std::shared_ptr<TaskPool> pool) : pool_(std::move(pool)) {}

void CommandRouter::add(const std::string& name, RunOn run_on, Handler handler) {
  std::unique_lock lock(mutex_);
  entries_[name] = std::make_shared<Entry>(Entry{run_on, std::move(handler)});
}

bool CommandRouter::has(const std::string& name) const {
  std::shared_lock lock(mutex_);
  return entries_.count(name) != 0;
}

void CommandRouter::set_permission_check(PermissionCheck check) {
  std::unique_lock lock(mutex_);
  permission_check_ = std::move(check);
}

void CommandRouter::set_event_sink(EventSink sink) {
  std::unique_lock lock(mutex_);
  event_sink_ = std::move(sink);
}

void CommandRouter::emit(const std::string& name, const Json& payload) const {
  EventSink sink;
  {
    std::shared_lock lock(mutex_);
    sink = event_sink_;
  }
  if (sink) sink(name, payload);
}

namespace {

void run_entry(const std::shared_ptr<const void>& /*keepalive*/, const Handler& handler, const Caller& caller,
               const Args& args, const Reply& reply) {
  Json result;
  try {
    result = handler(caller, args);
  } catch (const CommandError& e) {
    reply(false, Json(e.what()));
    return;
  } catch (const std::exception& e) {
    reply(false, Json(args.command() + " failed: " + e.what()));
    return;
  }
  reply(true, std::move(result));
}

}  // namespace

void CommandRouter::invoke(const Caller& caller, const std::string& name, Json args, Reply reply) {
  std::shared_ptr<Entry> entry;
  PermissionCheck check;
  {
    std::shared_lock lock(mutex_);
    auto it = entries_.find(name);
    if (it != entries_.end()) entry = it->second;
    check = permission_check_;
  }
  if (check) {
    if (auto refusal = check(caller, name)) {
      reply(false, Json(*refusal));
      return;
    }
  }
  if (!entry) {
    reply(false, Json("command " + name + " not found"));
    return;
  }
  if (!args.is_null() && !args.is_object()) {
    reply(false, Json("invalid args for command `" + name + "`: expected an object of named arguments"));
    return;
  }
  // Moved, not copied: a large batch's arguments are megabytes.
  Args decoded(name, std::move(args));
  if (entry->run_on == RunOn::Inline) {
    run_entry(entry, entry->handler, caller, decoded, reply);
    return;
  }
  pool_->post([entry, caller, decoded = std::move(decoded), reply = std::move(reply)]() {
    run_entry(entry, entry->handler, caller, decoded, reply);
  });
}

std::pair<bool, Json> CommandRouter::invoke_sync(const Caller& caller, const std::string& name,
                                                 const Json& args) {
  auto done = std::make_shared<std::promise<std::pair<bool, Json>>>();
  auto future = done->get_future();
  invoke(caller, name, args, [done](bool ok, Json value) {
    if (is_raw_json(value)) {
      const auto& bytes = value.get_binary();
      value = Json::parse(bytes.begin(), bytes.end());
    }
    done->set_value({ok, std::move(value)});
  });
  return future.get();
}

}  // namespace quorva::shell
