/*
 * Turns a page's GET request into a command call, and a command's answer into the parts of a
 * response. parse_fetch_call checks the method, the command header and the query's size before it
 * decodes anything. fetch_answer then picks one of three shapes: failure text, bytes or JSON.
 */
#include "shell/fetch_transport.h"

#include <glib.h>

#include <cstring>

namespace quorva::shell {

std::optional<FetchCall> parse_fetch_call(const char* method, const char* command, const char* query,
                                          std::string& refusal) {
  if (!method || std::strcmp(method, "GET") != 0) {
    refusal = "invalid command request: expected GET";
    return std::nullopt;
  }
  if (!command || !*command) {
    refusal = std::string("invalid command request: no ") + kFetchCommandHeader + " header";
    return std::nullopt;
  }
  std::string_view raw = query ? query : "";
  // Measured on the raw, still percent-encoded query, before any decoding: 65536 bytes pass, 65537
  // are refused.
  if (raw.size() > kMaxFetchQueryBytes) {
    refusal = "invalid command request: the address is longer than " +
              std::to_string(kMaxFetchQueryBytes >> 10) + " KiB";
    return std::nullopt;
  }
  FetchCall call{command, Json::object()};
  if (!raw.empty()) {
    GError* error = nullptr;
    // GLib percent-decodes keys and values; without its form flag a "+" stays a "+", so a blank
    // comes as %20.
    GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, &error);
    if (!params) {
      refusal = std::string("invalid command request: ") + (error ? error->message : "bad address");
      if (error) g_error_free(error);
      return std::nullopt;
    }
    auto* text = static_cast<const char*>(g_hash_table_lookup(params, "args"));
    // Copied because the table owns the text and frees it on unref. An absent args and an empty
    // one both leave the call with {}.
    std::string args = text ? text : "";
    g_hash_table_unref(params);
    if (!args.empty()) {
      call.args = parse_request(args, refusal);
      if (call.args.is_discarded()) return std::nullopt;
      if (!call.args.is_object()) {
        refusal = "invalid command request: args must be an object";
        return std::nullopt;
      }
    }
  }
  return call;
}

FetchAnswer fetch_answer(bool ok, Json value) {
  FetchAnswer out;
  if (!ok) {
    out.status = 500;
    out.content_type = "text/plain; charset=utf-8";
    out.body = value.is_string() ? value.get<std::string>() : value.dump();
    return out;
  }
  auto data = value.is_object() ? value.find("data") : value.end();
  if (value.is_object() && data != value.end() && is_bytes(*data)) {
    out.content_type = "application/octet-stream";
    // Copied before the erase, which destroys the bytes the view points into.
    out.body = std::string(bytes_view(*data));
    value.erase("data");
    bytes_as_base64(value);
    // ASCII only: a header carries no other text safely.
    out.answer_header = value.dump(-1, ' ', true, Json::error_handler_t::replace);
    return out;
  }
  out.content_type = "application/json";
  if (is_raw_json(value)) {
    out.body = std::string(raw_json_text(value));
  } else {
    bytes_as_base64(value);
    // Invalid UTF-8 becomes the replacement character here; dump's default handler would throw.
    out.body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return out;
}

}  // namespace quorva::shell
