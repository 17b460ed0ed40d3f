// The WebKit transport of the command router: the page posts {cmd, args} to the message handler
// "quorva" and gets the answer as JSON text; host events reach the page as a script call.
#include <string>

#include "config/identity.h"
#include "shell/webview/state.h"

namespace quorva::shell::webview {

namespace {

// The name under which the page posts {cmd, args}: window.webkit.messageHandlers.quorva.
constexpr const char* kHandlerName = "quorva";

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

void Application::State::dispatch(JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  // Answers reach the page only from the main thread; pool commands answer elsewhere.
  auto answer = [js, reply](bool ok, Json result) {
    std::string text;
    try {
      text = answer_text(ok ? "ok" : "error", result);
    } catch (const std::bad_alloc&) {
      text = R"({"error":"answering a command: not enough memory"})";
    }
    result = Json();
    on_main([js, reply, text = std::move(text)]() {
      // The answer goes as its JSON text: a structured value loses the order of object keys
      // between the processes, and the page reads SQL rows by column position.
      JSCValue* v = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
      release_memory_after(text.size());
    });
  };
  char* json = jsc_value_to_json(value, 0);
  std::string refusal;
  Json message = json ? parse_request(json, refusal) : Json();
  g_free(json);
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
