// The WebKit transport of the command router: the page posts the JSON text of {cmd, args} to the
// message handler "quorva" and gets the answer as JSON text; host events reach the page as a
// script call.
#include <memory>
#include <optional>
#include <string>

#include "config/identity.h"
#include "shell/webview/state.h"

namespace quorva::shell::webview {

namespace {

// The name under which the page posts {cmd, args}: window.webkit.messageHandlers.quorva.
constexpr const char* kHandlerName = "quorva";

// How long the page sends nothing before the host hands back what it keeps only to be quick.
constexpr guint kQuietSeconds = 5;

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string event_script(const std::string& name, const Json& payload) {
  return "window.__quorvaEvents&&window.__quorvaEvents.dispatch(" + dump(Json(name)) + "," + dump(payload) +
         ")";
}

void Application::State::connect_transport(WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                   G_CALLBACK(on_message), this);
}

gboolean Application::State::on_message(WebKitUserContentManager*, JSCValue* value,
                                        WebKitScriptMessageReply* reply, gpointer data) {
  static_cast<State*>(data)->dispatch(value, reply);
  return TRUE;
}

Caller Application::State::caller() const {
  Caller c;
  c.window_label = config.window.label;
  c.origin = view ? origin_of_uri(webkit_web_view_get_uri(view)) : std::string();
  c.own_content = c.origin == config::kAssetOrigin;
  return c;
}

void Application::State::page_active() {
  if (quiet_timer) g_source_remove(quiet_timer);
  quiet_timer = g_timeout_add_seconds(
      kQuietSeconds,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<State*>(data);
        self->quiet_timer = 0;
        // Off the main thread: unmapping and trimming take a few milliseconds.
        Host& host = self->host;
        host.router.pool().post([&host]() { host.run_quiet_hooks(); });
        return G_SOURCE_REMOVE;
      },
      this);
}

void Application::State::dispatch(JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  page_active();
  // Answers reach the page only from the main thread; pool commands answer elsewhere.
  auto answer = [this, js, reply](bool ok, Json result) {
    auto text = std::make_shared<std::optional<Envelope>>();
    try {
      text->emplace(ok ? "ok" : "error", std::move(result));
    } catch (const std::bad_alloc&) {
      text->emplace("error", Json("answering a command: not enough memory"));
    }
    on_main([this, js, reply, text]() {
      // The answer goes as its JSON text: a structured value loses the order of object keys
      // between the processes, and the page reads SQL rows by column position.
      JSCValue* v = jsc_value_new_string(js, (*text)->data());
      size_t size = (*text)->size();
      text->reset();
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
      release_memory_after(size);
      page_active();
    });
  };
  // The page posts the JSON text of {cmd, args}. Its length is read before its text, so a message
  // over the cap is answered without being copied or parsed.
  if (!jsc_value_is_string(value)) {
    answer(false, Json("invalid command message: expected the JSON text of {cmd, args}"));
    return;
  }
  JSCValue* length = jsc_value_object_get_property(value, "length");
  // Each UTF-16 unit of the text is at least one byte of its UTF-8.
  bool too_large = length && jsc_value_to_double(length) > static_cast<double>(kMaxRequestBytes);
  if (length) g_object_unref(length);
  if (too_large) {
    answer(false, Json(request_too_large_text()));
    return;
  }
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const char* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
  std::string refusal;
  Json message = parse_request(std::string_view(data ? data : "", size), refusal);
  if (bytes) g_bytes_unref(bytes);
  if (message.is_discarded()) {
    answer(false, Json(refusal));
    return;
  }
  auto cmd = message.is_object() ? message.find("cmd") : message.end();
  if (!message.is_object() || cmd == message.end() || !cmd->is_string()) {
    answer(false, Json("invalid command message: expected {cmd, args}"));
    return;
  }
  std::string name = cmd->get<std::string>();
  auto found = message.find("args");
  Json args = found == message.end() ? Json::object() : std::move(*found);
  host.router.invoke(caller(), name, std::move(args), answer);
}

void Application::State::emit_to_page(const std::string& name, const Json& payload) {
  std::string script = event_script(name, payload);
  on_main([this, script = std::move(script)]() {
    if (!view || !is_own_uri(webkit_web_view_get_uri(view))) return;
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

}  // namespace quorva::shell::webview
