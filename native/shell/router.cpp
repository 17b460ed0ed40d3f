/*
 * Turns request text into command calls and results into answer text. A request is parsed under
 * limits of size, depth and value count, its arguments are wrapped in Args for typed reading, and
 * CommandRouter::invoke looks up the handler and runs it inline or on a worker pool. Large results
 * travel as finished JSON text inside a binary Json value, told apart by its subtype, with
 * headroom in front where Envelope writes the opening without moving the text. The router's table,
 * permission check and event sink share one mutex, which is released before any of them is called.
 */
#include "shell/router.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <future>
#include <new>
#include <stdexcept>

#include "shell/files.h"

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

}  // namespace

namespace {

// Subtypes of binary values that exist only inside the process: the first marks finished JSON text
// behind its headroom, the second plain bytes that go out as a base64 string.
constexpr std::uint8_t kRawJsonSubtype = 0x4a;
constexpr std::uint8_t kBytesSubtype = 0x42;
constexpr const char* kLoneSurrogate = "invalid request: a text holds a lone surrogate, which is not Unicode";

// Reads events up to the request's top-level `id` and stops there.
struct IdFinder : nlohmann::json_sax<Json> {
  // Containers open at this point; 1 means directly inside the outermost one.
  size_t depth = 0;
  bool next_is_id = false;
  bool found = false;
  Json id;

  // Returning false stops the parser, so a found id also ends as a failed parse and only found
  // tells the two apart. In {"a":{"id":1},"id":7} the inner key is met at depth 2 and passed over,
  // and 7 is taken.
  bool value(Json v) {
    if (next_is_id && depth == 1) {
      id = std::move(v);
      found = true;
      return false;
    }
    next_is_id = false;
    return true;
  }
  bool null() override { return value(nullptr); }
  bool boolean(bool v) override { return value(v); }
  bool number_integer(number_integer_t v) override { return value(v); }
  bool number_unsigned(number_unsigned_t v) override { return value(v); }
  bool number_float(number_float_t v, const string_t&) override { return value(v); }
  bool string(string_t& v) override { return value(v); }
  bool binary(binary_t&) override { return value(nullptr); }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    next_is_id = depth == 1 && k == "id";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool open() {
    // An id is a scalar; a container in its place is no id.
    if (next_is_id) return false;
    // An id that comes after a container nested too deeply is not reached, and the request then
    // counts as having none.
    return ++depth <= kMaxRequestDepth;
  }
  bool close() {
    --depth;
    next_is_id = false;
    return true;
  }
};

}  // namespace

std::string request_too_large_text() {
  return "invalid request: larger than " + std::to_string(kMaxRequestBytes >> 20) + " MiB";
}

// Meant for text that parse_request has refused: the parser's result is ignored and trailing text
// is allowed, so a request broken after its id still yields it. Null means that no id was found
// before the fault, or that the id itself is null.
Json request_id(std::string_view text) {
  IdFinder finder;
  try {
    Json::sax_parse(text, &finder, nlohmann::detail::input_format_t::json, false);
  } catch (const std::exception&) {
    // What was found before the fault stands.
  }
  return finder.found ? finder.id : Json();
}

JsonText::JsonText(size_t reserve) {
  // The caller's size hint is kept between 256 bytes and one piece. The headroom is part of bytes_
  // from the start, so text lengths are bytes_.size() less kHeadroom.
  bytes_.reserve(kHeadroom + std::clamp<size_t>(reserve, 256, kPieceBytes));
  bytes_.resize(kHeadroom);
}

JsonText::~JsonText() { drop_pieces(); }

void JsonText::drop_pieces() {
  // Each piece is mapped at full size however little of it is used, so it is unmapped at
  // kPieceBytes, not at used.
  for (auto& piece : pieces_) ::munmap(piece.data, kPieceBytes);
  pieces_.clear();
  in_pieces_ = 0;
}

// The text is bytes_ followed by the pieces in order, so bytes_ may grow only while there are no
// pieces. Pieces have a fixed size and never move, which spares a long text the repeated copying
// of a growing vector. kFirstBytes counts the headroom too.
void JsonText::put_more(const char* p, size_t n) {
  if (pieces_.empty() && bytes_.size() < kFirstBytes) {
    size_t first = std::min(n, kFirstBytes - bytes_.size());
    auto* b = reinterpret_cast<const std::uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + first);
    p += first;
    n -= first;
  }
  while (n > 0) {
    if (pieces_.empty() || pieces_.back().used == kPieceBytes) {
      // Mapped, not taken from the heap: a piece handed back is the system's again at once.
      void* data = ::mmap(nullptr, kPieceBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      // What was copied before the failure stays in the text.
      if (data == MAP_FAILED) throw std::bad_alloc();
      pieces_.push_back({static_cast<std::uint8_t*>(data), 0});
    }
    Piece& piece = pieces_.back();
    size_t room = std::min(n, kPieceBytes - piece.used);
    std::memcpy(piece.data + piece.used, p, room);
    piece.used += room;
    in_pieces_ += room;
    p += room;
    n -= room;
  }
}

// Keeps the first n bytes of text, headroom not counted; an n beyond the end changes nothing.
void JsonText::truncate(size_t n) {
  size_t first = bytes_.size() - kHeadroom;
  if (n <= first) {
    drop_pieces();
    bytes_.resize(kHeadroom + n);
    return;
  }
  size_t keep = n - first;
  // A last piece goes when the ones before it already hold enough. With pieces of 10 bytes filled
  // 10, 10 and 5 and keep = 12, the third goes (20 >= 12), the second stays (10 < 12) and is then
  // cut by 8 to 2 bytes. As keep is at least 1 here, the first piece always stays.
  while (!pieces_.empty() && in_pieces_ - pieces_.back().used >= keep) {
    in_pieces_ -= pieces_.back().used;
    ::munmap(pieces_.back().data, kPieceBytes);
    pieces_.pop_back();
  }
  if (!pieces_.empty() && in_pieces_ > keep) {
    pieces_.back().used -= in_pieces_ - keep;
    in_pieces_ = keep;
  }
}

// Works only while the text lies in one buffer. The view points into bytes_, so appending,
// truncating or taking the text ends its validity.
std::string_view JsonText::view() const {
  if (!pieces_.empty()) throw std::logic_error("JsonText::view of a text in several pieces");
  return {reinterpret_cast<const char*>(bytes_.data()) + kHeadroom, bytes_.size() - kHeadroom};
}

// Hands the text over as a raw JSON value, without a copy when there are no pieces. The object is
// spent afterwards: bytes_ has lost the headroom that the other methods subtract.
Json JsonText::take() {
  if (pieces_.empty()) return Json::binary(std::move(bytes_), kRawJsonSubtype);
  std::vector<std::uint8_t> whole;
  // Room for the envelope's closing and a line's end, so that it is not moved once more.
  whole.reserve(bytes_.size() + in_pieces_ + 16);
  whole.insert(whole.end(), bytes_.begin(), bytes_.end());
  // A swap, since clear() would keep the capacity. The first part is freed before the pieces are
  // copied, and each piece is unmapped right after its copy, to keep the peak of memory down.
  std::vector<std::uint8_t>().swap(bytes_);
  for (auto& piece : pieces_) {
    whole.insert(whole.end(), piece.data, piece.data + piece.used);
    ::munmap(piece.data, kPieceBytes);
  }
  pieces_.clear();
  in_pieces_ = 0;
  return Json::binary(std::move(whole), kRawJsonSubtype);
}

// The text must be one complete JSON value: Envelope puts it after the key as it stands. The 16
// spare bytes take the closing brace, a short tail and the terminator without a reallocation.
Json raw_json(std::string text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(JsonText::kHeadroom + text.size() + 16);
  bytes.resize(JsonText::kHeadroom);
  bytes.insert(bytes.end(), text.begin(), text.end());
  return Json::binary(std::move(bytes), kRawJsonSubtype);
}

bool is_raw_json(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == kRawJsonSubtype;
}

// Call only when is_raw_json holds: other binary values have no headroom to skip. The view lasts
// as long as the value is unchanged.
std::string_view raw_json_text(const Json& value) {
  const auto& bytes = value.get_binary();
  return {reinterpret_cast<const char*>(bytes.data()) + JsonText::kHeadroom,
          bytes.size() - JsonText::kHeadroom};
}

Json bytes_value(std::string_view data) {
  auto* b = reinterpret_cast<const std::uint8_t*>(data.data());
  return Json::binary(std::vector<std::uint8_t>(b, b + data.size()), kBytesSubtype);
}

bool is_bytes(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == kBytesSubtype;
}

std::string_view bytes_view(const Json& value) {
  const auto& bytes = value.get_binary();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Works in place through nested arrays and objects. Raw JSON text has the other subtype and is
// left as it is.
void bytes_as_base64(Json& value) {
  if (is_bytes(value)) {
    value = Json(encode_base64(bytes_view(value)));
  } else if (value.is_object() || value.is_array()) {
    for (auto& item : value) bytes_as_base64(item);
  }
}

// Writes head, the quoted key, the value, a closing brace and tail. The head must already have
// opened the object, and the key is not escaped: head {"id":7, with key ok and value true gives
// {"id":7,"ok":true}.
Envelope::Envelope(std::string_view key, Json value, std::string_view head, std::string_view tail) {
  std::string opening(head);
  opening += '"';
  opening += key;
  opening += "\":";
  if (!is_raw_json(value)) {
    bytes_as_base64(value);
    text_ = std::move(opening);
    // With the replace handler, bytes that are not UTF-8 become the replacement character; by
    // default dump would throw on them.
    text_ += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    text_ += '}';
    text_ += tail;
    size_ = text_.size();
    return;
  }
  // The library's binary container derives from the vector, so the buffer is moved out here rather
  // than copied.
  raw_ = std::move(static_cast<std::vector<std::uint8_t>&>(value.get_binary()));
  if (opening.size() <= JsonText::kHeadroom) {
    // The opening is aligned to the end of the headroom so that it touches the text: one of 13
    // bytes starts at kHeadroom - 13, and the unused bytes before start_ are not part of the
    // answer.
    start_ = JsonText::kHeadroom - opening.size();
    std::copy(opening.begin(), opening.end(), raw_.begin() + static_cast<std::ptrdiff_t>(start_));
  } else {
    // A head longer than the room kept for it (a long string id): shift the text once.
    raw_.erase(raw_.begin(), raw_.begin() + JsonText::kHeadroom);
    raw_.insert(raw_.begin(), opening.begin(), opening.end());
  }
  raw_.push_back('}');
  raw_.insert(raw_.end(), tail.begin(), tail.end());
  // Measured before the terminator is added, so the NUL follows the text without counting towards
  // its size.
  size_ = raw_.size() - start_;
  raw_.push_back('\0');
}

// Copies both the value and the finished text; for large answers an Envelope built from a moved
// value avoids this.
std::string answer_text(std::string_view key, const Json& value, std::string_view head) {
  return std::string(Envelope(key, value, head).text());
}

// malloc_trim gives free heap memory back to the system, but has to go through the heap to do so,
// hence only after large answers.
void release_memory_after(size_t answer_bytes) {
  if (answer_bytes >= kLargeAnswerBytes) malloc_trim(0);
}

namespace {

enum class Fault { None, TooDeep, TooMany, Surrogate, NotUtf8, Overflow, NotJson };

// Builds the request's value as the library's own reader does, counting what it builds: past
// the depth or the value budget it stops before allocating more. A fault of the text (a number
// out of range among them) is noted, never thrown.
class BoundedReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // The false turns off the library builder's own exceptions.
  explicit BoundedReader(Json& root) : dom_(root, false) {}
  Fault fault = Fault::None;

  bool null() { return count() && dom_.null(); }
  bool boolean(bool v) { return count() && dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return count() && dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return count() && dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) {
    if (!std::isfinite(v)) return refuse(Fault::Overflow);
    return count() && dom_.number_float(v, s);
  }
  bool string(string_t& v) { return count() && dom_.string(v); }
  bool binary(binary_t&) { return refuse(Fault::NotJson); }
  bool start_object(std::size_t n) { return open() && dom_.start_object(n); }
  bool start_array(std::size_t n) { return open() && dom_.start_array(n); }
  bool end_object() { return close() && dom_.end_object(); }
  bool end_array() { return close() && dom_.end_array(); }
  bool key(string_t& k) { return count() && dom_.key(k); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    const std::string_view what = e.what();
    // 406 is the library's id for a number too large for a double, such as 1e999.
    if (e.id == 406) return refuse(Fault::Overflow);
    // Malformed strings share one error id with other syntax faults, so only the wording of the
    // library's message tells them apart. Should that wording change, these would be reported as
    // plain "not JSON".
    if (what.find("surrogate") != std::string_view::npos) return refuse(Fault::Surrogate);
    if (what.find("UTF-8") != std::string_view::npos) return refuse(Fault::NotUtf8);
    return refuse(Fault::NotJson);
  }

 private:
  // The first fault is kept, and the false returned stops the parser.
  bool refuse(Fault f) {
    if (fault == Fault::None) fault = f;
    return false;
  }
  // Containers and keys count as well as scalars: {"a":1} uses three of the budget, for the
  // object, the key and the number.
  bool count() { return ++values_ <= kMaxRequestValues || refuse(Fault::TooMany); }
  bool open() {
    if (++depth_ > kMaxRequestDepth) return refuse(Fault::TooDeep);
    return count();
  }
  bool close() {
    --depth_;
    return true;
  }
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  size_t depth_ = 0;
  size_t values_ = 0;
};

// Deepest nesting of arrays and objects, strings skipped; stops counting past `limit`. Told
// before parsing, so a text both too deep and malformed is refused for its depth.
size_t nesting_depth(std::string_view text, size_t limit) {
  size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that \" does not end the string. A backslash at the very
      // end moves i past the size, which the loop condition handles.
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
      // Surplus closing brackets in malformed text are ignored, as depth would otherwise wrap
      // below zero.
      --depth;
    }
  }
  return deepest;
}

std::string fault_text(Fault fault) {
  switch (fault) {
    case Fault::TooDeep:
      return "invalid request: nested deeper than " + std::to_string(kMaxRequestDepth) + " levels";
    case Fault::TooMany:
      return "invalid request: more than " + std::to_string(kMaxRequestValues) + " values";
    case Fault::Surrogate:
      return kLoneSurrogate;
    case Fault::NotUtf8:
      return "invalid request: a text is not UTF-8";
    case Fault::Overflow:
      return "invalid request: a number is out of range";
    default:
      return "invalid request: not JSON";
  }
}

}  // namespace

// Returns a discarded value and sets error on refusal; on success error is left untouched. Size
// and depth are checked first because neither check allocates for the text's contents.
Json parse_request(std::string_view text, std::string& error) {
  if (text.size() > kMaxRequestBytes) {
    error = request_too_large_text();
    return Json(Json::value_t::discarded);
  }
  if (nesting_depth(text, kMaxRequestDepth) > kMaxRequestDepth) {
    error = fault_text(Fault::TooDeep);
    return Json(Json::value_t::discarded);
  }
  Json value;
  BoundedReader reader(value);
  bool whole = false;
  try {
    // The final true makes anything but white space after the value a fault, unlike in request_id.
    whole = Json::sax_parse(text, &reader, nlohmann::detail::input_format_t::json, true);
  } catch (const std::bad_alloc&) {
    error = "invalid request: not enough memory to read it";
    return Json(Json::value_t::discarded);
  } catch (const std::exception&) {
    // The reader takes every fault as an event; whatever else the library throws is a fault too.
    whole = false;
  }
  if (!whole || reader.fault != Fault::None) {
    // When the parse failed without a noted fault, None falls to the default text, "not JSON".
    error = fault_text(reader.fault);
    return Json(Json::value_t::discarded);
  }
  return value;
}

// On false, out.id still holds the id if one could be read, so that the error can be matched to
// its request; out.cmd and out.args stay at their defaults.
bool read_request(std::string_view text, Request& out, std::string& error) {
  out = Request{};
  Json request = parse_request(text, error);
  if (request.is_discarded()) {
    // A refused parse leaves no value to look into, so the text is scanned a second time for its
    // id.
    out.id = request_id(text);
    return false;
  }
  if (!request.is_object()) {
    error = "invalid request: not a JSON object";
    return false;
  }
  if (auto id = request.find("id"); id != request.end()) out.id = std::move(*id);
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    error = "invalid request: missing `cmd`";
    return false;
  }
  out.cmd = std::move(cmd->get_ref<std::string&>());
  auto args = request.find("args");
  // Missing args become an empty object. Other values pass through unchecked here: Args turns null
  // into an empty object, and invoke refuses what is neither null nor an object.
  out.args = args == request.end() ? Json::object() : std::move(*args);
  return true;
}

Args::Args(std::string command, Json object) : command_(std::move(command)), object_(std::move(object)) {
  if (object_.is_null()) object_ = Json::object();
}

// Always throws, which is why the readers below can end in it without returning a value. run_entry
// turns the CommandError into the failed reply.
void Args::fail(const std::string& key, const std::string& why) const {
  throw CommandError("invalid args `" + key + "` for command `" + command_ + "`: " + why);
}

// Null both for a missing key and for arguments that are not an object. The pointer leads into
// object_ and lasts no longer than this Args.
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

// A missing key and an explicit null both give nullopt, but a value of the wrong type is still an
// error; the other opt_ readers follow the same rule.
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
    // Whole floats are accepted: 3.0 gives 3, while 3.5 is refused. The bound lies just under 2^63
    // (about 9.223e18), so the cast cannot overflow.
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
  // No workers of its own: a Pool command then runs on the router's pool_.
  put(name, std::make_shared<Entry>(Entry{run_on, std::move(handler), nullptr}));
}

void CommandRouter::add(const std::string& name, std::shared_ptr<TaskPool> workers, Handler handler) {
  put(name, std::make_shared<Entry>(Entry{RunOn::Pool, std::move(handler), std::move(workers)}));
}

void CommandRouter::put(const std::string& name, std::shared_ptr<Entry> entry) {
  std::unique_lock lock(mutex_);
  // Two services under one name is a wiring fault: the later one would take the earlier one's
  // calls in silence.
  if (!entries_.emplace(name, std::move(entry)).second)
    throw std::logic_error("command " + name + " is registered already");
}

bool CommandRouter::has(const std::string& name) const {
  std::shared_lock lock(mutex_);
  return entries_.count(name) != 0;
}

std::vector<std::string> CommandRouter::names() const {
  std::shared_lock lock(mutex_);
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

void CommandRouter::set_permission_check(PermissionCheck check) {
  std::unique_lock lock(mutex_);
  permission_check_ = std::move(check);
}

void CommandRouter::set_event_sink(EventSink sink) {
  std::unique_lock lock(mutex_);
  event_sink_ = std::move(sink);
}

// The sink is copied and called outside the lock, so it may call back into the router. An emit
// already under way can still reach a sink that has just been replaced; without a sink the event
// is dropped.
void CommandRouter::emit(const std::string& name, const Json& payload) const {
  EventSink sink;
  {
    std::shared_lock lock(mutex_);
    sink = event_sink_;
  }
  if (sink) sink(name, payload);
}

namespace {

// What handlers on this thread have asked to hold: depth counts the commands running, nested when
// a handler invokes an inline one, and counts pairs each give-back function with its bytes.
struct Held {
  int depth = 0;
  std::vector<std::pair<void (*)(size_t), size_t>> counts;
};
thread_local Held t_held;

// Gives back what the command's handler held once its reply has returned.
struct HoldScope {
  // Where this command's entries begin. If an outer command holds two and a nested one adds a
  // third, the nested scope gives back index 2 only and leaves the outer two.
  size_t from = t_held.counts.size();
  HoldScope() { ++t_held.depth; }
  ~HoldScope() {
    for (size_t i = from; i < t_held.counts.size(); ++i) t_held.counts[i].first(t_held.counts[i].second);
    t_held.counts.resize(from);
    --t_held.depth;
  }
  HoldScope(const HoldScope&) = delete;
  HoldScope& operator=(const HoldScope&) = delete;
};

}  // namespace

std::string answer_error_text(std::string text) {
  // Each NUL becomes a backslash and the digit 0; the search resumes at + 2, just past them.
  for (size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at + 2))
    text.replace(at, 1, "\\0");
  return text;
}

// On true, give_back runs on this thread after the reply has returned. On false, outside a running
// command or without memory, nothing was recorded and the caller must give the bytes back itself.
// The list is per thread, so a thread started by the handler cannot use it.
bool hold_until_replied(size_t bytes, void (*give_back)(size_t)) {
  if (t_held.depth == 0) return false;
  try {
    t_held.counts.emplace_back(give_back, bytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

namespace {

void run_entry(const std::shared_ptr<const void>& /*keepalive*/, const Handler& handler, const Caller& caller,
               const Args& args, const Reply& reply) {
  // Declared first so that it is destroyed last: on every path, early returns included, the reply
  // has returned and the result is gone before the held bytes are given back.
  HoldScope held;
  Json result;
  try {
    result = handler(caller, args);
  } catch (const CommandError& e) {
    reply(false, Json(answer_error_text(e.text())));
    return;
  } catch (const std::exception& e) {
    reply(false, Json(args.command() + " failed: " + e.what()));
    return;
  }
  // Outside the try, so that an exception from reply itself does not lead to a second reply.
  reply(true, std::move(result));
}

}  // namespace

// Refusals are answered on the calling thread, and the permission check comes first, so it is also
// asked about names that are not registered. The entry and the check are copied out under the
// lock; handlers can therefore use the router themselves.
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
    // Inline commands have replied by the time invoke returns.
    run_entry(entry, entry->handler, caller, decoded, reply);
    return;
  }
  TaskPool& workers = entry->workers ? *entry->workers : *pool_;
  // The task can outlive this call, so it owns all it needs: a copy of the caller, the moved
  // arguments and reply, and a share of the entry that keeps the handler alive.
  workers.post([entry, caller, decoded = std::move(decoded), reply = std::move(reply)]() {
    run_entry(entry, entry->handler, caller, decoded, reply);
  });
}

// Blocks until the command has replied. Called from a pool's only free worker for a command of
// that same pool, it would wait for a task that cannot start. Raw text is parsed and bytes become
// base64, so the caller gets an ordinary value.
std::pair<bool, Json> CommandRouter::invoke_sync(const Caller& caller, const std::string& name,
                                                 const Json& args) {
  // Shared because the reply must be copyable, which a promise is not.
  auto done = std::make_shared<std::promise<std::pair<bool, Json>>>();
  auto future = done->get_future();
  invoke(caller, name, args, [done](bool ok, Json value) {
    if (is_raw_json(value)) value = Json::parse(raw_json_text(value));
    bytes_as_base64(value);
    done->set_value({ok, std::move(value)});
  });
  return future.get();
}

}  // namespace quorva::shell
