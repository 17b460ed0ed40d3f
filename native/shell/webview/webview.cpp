/*
 * Runs the desktop window whose web view shows the application's own pages, and ends its main loop
 * with an exit status. A start goes through GApplication's command line, which creates the context
 * and then the window; the page is then loaded from a custom URI scheme answered out of the
 * bundled assets. Commands come in as script messages, are parsed and handed to the host's router,
 * and their answers return through the main loop, while host events travel the other way as script
 * calls. One state object ties the callbacks together: they receive it as a raw pointer, so the
 * hooks placed in the host have to be cleared before it goes away.
 */
#include "shell/webview/webview.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "config/csp.h"
#include "config/identity.h"
#include "shell/log.h"
#include "shell/services/url.h"

namespace quorva::shell::webview {

namespace {

// The name under which the page posts {cmd, args}: window.webkit.messageHandlers.quorva.
constexpr const char* kHandlerName = "quorva";

// Shown when the page crashed twice in a row; the log folder follows.
constexpr const char* kCrashPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>квор.ва</title></head>"
    "<body style=\"font-family:sans-serif;margin:3em;max-width:40em\">"
    "<h1>Приложение остановилось с ошибкой</h1>"
    "<p>Перезапустите его. Если ошибка повторится, пришлите нам файлы журнала из папки:</p>"
    "<p lang=\"en\">The application stopped with an error. Restart it; if it happens again, send us the "
    "log files from this folder:</p>";

// Runs `fn` on the main thread: at once when called there, else from the main loop.
void on_main(std::function<void()> fn) {
  // The function is boxed on the heap because the main loop takes a plain pointer. The destroy
  // callback frees the box once the call is over, whether it ran at once or from the loop, so
  // nothing here may delete it.
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // One run per call: returning G_SOURCE_CONTINUE would make the loop invoke the same
        // function again and again.
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A view with no page yet reports a null URI. It becomes an empty origin here, so callers need no
// null check of their own.
std::string origin_of_uri(const char* uri) { return uri ? origin_of(uri) : std::string(); }

// The path of a URI, which is all a log line may show of a page's address.
std::string path_of_uri(const char* uri) {
  // A null URI and one that parse_url rejects both end at the placeholder below, because this
  // feeds log lines and must not throw into a GTK signal handler.
  try {
    if (uri) return parse_url(uri).path;
  } catch (const UrlError&) {
  }
  return "(no page)";
}

// Compares the whole origin and not a prefix of the URI, so an address that merely begins with the
// same characters does not pass. Scheme requests, navigation and events all rely on this one test.
bool is_own_uri(const char* uri) { return origin_of_uri(uri) == config::kAssetOrigin; }

// Compact output with invalid UTF-8 replaced. The library's default handler would throw on such
// bytes, and event payloads may hold text from elsewhere.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// Both the name and the payload are written as JSON, so quotes in them cannot end the script
// early. An event "ready" with {"n":1} gives
// window.__quorvaEvents&&window.__quorvaEvents.dispatch("ready",{"n":1}). The leading test makes
// the script do nothing on a page that has not set up its event object, such as the crash page.
std::string event_script(const std::string& name, const Json& payload) {
  return "window.__quorvaEvents&&window.__quorvaEvents.dispatch(" + dump(Json(name)) + "," + dump(payload) +
         ")";
}

// Holds the GTK and WebKit objects together with the static callbacks that C signals need; each
// callback casts its data pointer back to this type. The widgets are touched on the main thread,
// and code that may start on another thread goes through on_main first. The host and the
// configuration are held by reference and must outlive this object.
struct Application::State {
  Host& host;
  const config::AppConfiguration& config;
  Options options;
  GtkApplication* app = nullptr;
  GtkWidget* window = nullptr;
  // Owned by the window it is added to, not by this struct. It is null before the window is
  // created and again after it is destroyed, so code that runs later from the main loop has to
  // test it.
  WebKitWebView* view = nullptr;
  // Holds its own reference, dropped in release(). It outlives the window, so a window created
  // later reuses it and the scheme is registered once.
  WebKitWebContext* context = nullptr;
  // Set once the driver has received the view and never reset here.
  bool handed_to_driver = false;
  // Empty until the first crash; on_web_process_ended compares the next one with it.
  std::optional<std::chrono::steady_clock::time_point> last_crash;
  // Set by request_exit just before the loop is told to quit, and read by run() after the loop has
  // ended.
  int exit_code = 0;
  // Written on the main thread but readable through restart_requested() from any other, hence
  // atomic.
  std::atomic<bool> restart{false};

  State(Host& host, const config::AppConfiguration& config, Options options)
      : host(host), config(config), options(options) {}

  // --- the asset scheme ---------------------------------------------------------------------

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<State*>(data)->serve(request);
  }

  // Answers one request for an asset. Each path through it must finish the request exactly once,
  // with an error or with a response, or the page would wait for it without end.
  void serve(WebKitURISchemeRequest* request) {
    if (!is_own_uri(webkit_uri_scheme_request_get_uri(request))) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "serving a page: unknown host");
      // WebKit does not take over the error, so it is freed here after the call.
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string path = raw_path ? raw_path : "";
    // The asset lookup wants the decoded path: "/a%20b.js" becomes "/a b.js". For a malformed
    // escape GLib returns null, and the path stays as it came.
    if (char* decoded = g_uri_unescape_string(path.c_str(), nullptr)) {
      path = decoded;
      g_free(decoded);
    }
    std::optional<config::ServedAsset> served;
    std::string failure;
    // A missing asset and a failed read end the same way, as a logged "not found" to the page. The
    // exception must be caught here because the caller is C code in WebKit, which cannot unwind
    // it.
    try {
      served = config::resolve_asset(*config.assets, path);
      if (!served) failure = "serving " + path + ": not found";
    } catch (const std::exception& e) {
      failure = std::string("serving ") + path + ": " + e.what();
    }
    if (!served) {
      log::error(failure);
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, failure.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The body is moved to the heap so that it outlives this call: WebKit reads the stream later.
    // From here the GBytes owns the string and deletes it with its last reference. The other
    // fields of the served asset are still used below, so only the body is moved out.
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    // fetch() sees only what is among the headers, the content type included.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
    // HTML documents alone get the policy header. It is built per page: the hashes of scripts
    // shared by all pages come first, then those of this page's own scripts. The views point into
    // the asset tables, which stay in place until the policy text has been built.
    if (served->html) {
      std::vector<std::string_view> hashes(config.assets->global_script_hashes().begin(),
                                           config.assets->global_script_hashes().end());
      hashes.insert(hashes.end(), served->asset->page_script_hashes.begin(),
                    served->asset->page_script_hashes.end());
      soup_message_headers_append(
          headers, "Content-Security-Policy",
          config::builtin_content_security_policy(options.automation, hashes).c_str());
    }
    // The response takes ownership of the headers, so they have no matching unref among the
    // releases below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These drop the local references only. The request keeps the response, which keeps the
    // stream, which keeps the bytes, until the body has been read.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // --- the command transport ----------------------------------------------------------------

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    static_cast<State*>(data)->dispatch(value, reply);
    // TRUE tells WebKit that the message is handled and that the reply will come, possibly after
    // this call has returned.
    return TRUE;
  }

  // Describes who sent a command, from the address the view shows now and not from anything in the
  // message, so a page cannot claim another origin. With no view the origin is empty and the
  // content does not count as our own.
  Caller caller() const {
    Caller c;
    c.window_label = config.window.label;
    c.origin = view ? origin_of_uri(webkit_web_view_get_uri(view)) : std::string();
    c.own_content = c.origin == config::kAssetOrigin;
    return c;
  }

  // Turns one page message into a router call and returns without waiting for the result. Each
  // path must call the answer function exactly once: without it the page's promise stays open, and
  // a second call would drop references that are already gone.
  void dispatch(JSCValue* value, WebKitScriptMessageReply* reply) {
    JSCContext* js = jsc_value_get_context(value);
    // The context and the reply are borrowed from the signal and could vanish when it returns,
    // while a pool command may answer much later. Both references are released in the main-loop
    // part of the answer.
    g_object_ref(js);
    webkit_script_message_reply_ref(reply);
    // Answers reach the page only from the main thread; pool commands answer elsewhere.
    auto answer = [js, reply](bool ok, Json result) {
      std::string text;
      try {
        text = answer_text(ok ? "ok" : "error", result);
      } catch (const std::bad_alloc&) {
        // Serialising a large result can run out of memory. A fixed short text is sent instead, so
        // the page still gets an answer.
        text = R"({"error":"answering a command: not enough memory"})";
      }
      // Frees the result tree before the text is queued, so a large answer is not held in both
      // forms while it waits for the main loop.
      result = Json();
      on_main([js, reply, text = std::move(text)]() {
        // The answer goes as its JSON text: a structured value loses the order of object keys
        // between the processes, and the page reads SQL rows by column position.
        JSCValue* v = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
        // Comes last, after the JavaScript value, the reply and the context have been let go.
        release_memory_after(text.size());
      });
    };
    char* json = jsc_value_to_json(value, 0);
    std::string refusal;
    // A value that has no JSON form gives null here, not a discarded one, and so gets the
    // "expected {cmd, args}" answer below. Text that parse_request turns down comes back
    // discarded, with the reason in refusal.
    Json message = json ? parse_request(json, refusal) : Json();
    g_free(json);
    if (message.is_discarded()) {
      answer(false, Json(refusal));
      return;
    }
    // The iterator is read only after the checks that follow have passed: {"cmd":5} and [1,2] are
    // both refused before anything is taken from them.
    auto cmd = message.is_object() ? message.find("cmd") : message.end();
    if (!message.is_object() || cmd == message.end() || !cmd->is_string()) {
      answer(false, Json("invalid command message: expected {cmd, args}"));
      return;
    }
    std::string name = cmd->get<std::string>();
    auto found = message.find("args");
    // Missing arguments become an empty object, so {"cmd":"open"} invokes "open" with {}. The
    // arguments are moved out of the message, which is not used afterwards.
    Json args = found == message.end() ? Json::object() : std::move(*found);
    host.router.invoke(caller(), name, std::move(args), answer);
  }

  // May be called from any thread: the script is built on the caller's, and the view is looked at
  // only on the main one.
  void emit_to_page(const std::string& name, const Json& payload) {
    std::string script = event_script(name, payload);
    on_main([this, script = std::move(script)]() {
      // Tested when the script is about to run, since the window may have closed or the page
      // changed after the event was sent. The event is then dropped, not kept for a later page.
      if (!view || !is_own_uri(webkit_web_view_get_uri(view))) return;
      webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    });
  }

  // --- navigation ---------------------------------------------------------------------------

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // No frame but the top one ever loads a document: the command transport cannot tell
      // which frame posted a message, so a subframe must never exist to post one.
      if (!webkit_response_policy_decision_is_main_frame_main_resource(
              WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        log::warn("frame refused: only the window's own page may load");
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // FALSE leaves the decision to WebKit's default handling. Subresources such as scripts and
      // images do not come through this as documents, so the page's own load goes on as usual.
      return FALSE;
    }
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // Requests for a new window also come this way and are refused even for our own address,
    // because the test below accepts plain navigation alone.
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // One window showing our own pages: anything else is refused (the page opens links through
    // the opener command). Only the origin is logged: a URL may carry a token.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_uri(uri)) {
      webkit_policy_decision_use(decision);
    } else {
      log::warn("navigation refused: " + origin_of_uri(uri));
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  // --- automation ---------------------------------------------------------------------------

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<State*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->config.product.product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    // Parts that cannot be read keep their zero: "2.1" gives 2, 1, 0, and "1.4.2-beta" gives 1, 4,
    // 2.
    std::sscanf(self->config.product.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
  }

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<State*>(data);
    // The application has one window: the driver gets its web view, once.
    if (self->handed_to_driver) return nullptr;
    // The view exists only together with the window, so the window has to be created before the
    // view is returned.
    if (!self->window) self->create_window();
    self->handed_to_driver = true;
    return self->view;
  }

  // --- the window ---------------------------------------------------------------------------

  // The page picks its language from navigator.languages; without this the web view reports
  // its built-in default whatever the session's language is.
  static void set_preferred_languages(WebKitWebContext* context) {
    // Converts GLib's locale names into language tags, keeping the order of preference. For a
    // session in ru_RU.UTF-8 the entries with an encoding and the final "C" are skipped, and ru_RU
    // and ru become "ru-RU" and "ru".
    std::vector<std::string> tags;
    for (const gchar* const* name = g_get_language_names(); *name; ++name) {
      std::string tag(*name);
      if (tag == "C" || tag == "POSIX" || tag.find_first_of(".@") != std::string::npos) continue;
      std::replace(tag.begin(), tag.end(), '_', '-');
      tags.push_back(std::move(tag));
    }
    // With nothing usable, as in a plain "C" session, the web view keeps its default list.
    if (tags.empty()) return;
    std::vector<const gchar*> list;
    // Pointers are collected only after the tags are complete, because a growing vector would move
    // the strings. The list must end in null.
    for (const auto& t : tags) list.push_back(t.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, list.data());
  }

  // Everything here must be in place before the first page loads: the scheme, because the start
  // page itself comes from it, and the languages, because the page reads them.
  void create_context() {
    std::filesystem::path data = host.paths.webview_data;
    std::filesystem::path cache = host.paths.cache / "webview";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    // The context keeps its own reference to the manager.
    g_object_unref(manager);
    webkit_web_context_register_uri_scheme(context, config::kAssetScheme, on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Without this WebKit would treat our pages as an insecure origin and withhold the web
    // features reserved for secure ones; the next call lets the scheme take part in cross-origin
    // requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, config::kAssetScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config::kAssetScheme);
    set_preferred_languages(context);
    if (options.automation) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
  }

  void create_window() {
    // The context is made on first use, either from the command line or from the driver's request
    // for a view.
    if (!context) create_context();
    const auto& w = config.window;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                     G_CALLBACK(on_message), this);
    WebKitSettings* settings = webkit_settings_new();
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    // The context, content manager and automation flag are given at construction, since WebKit
    // does not let them be changed on a finished view. The view holds its own references, so the
    // local ones are dropped right after.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                        content, "settings", settings, "is-controlled-by-automation",
                                        options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       auto* self = static_cast<State*>(data);
                       if (self->window) gtk_widget_destroy(self->window);
                     }),
                     this);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                       if (event == WEBKIT_LOAD_FINISHED)
                         log::info("web view: loaded " + path_of_uri(webkit_web_view_get_uri(v)));
                     }),
                     nullptr);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
                       static_cast<State*>(data)->on_web_process_ended(reason);
                     }),
                     this);

    // Creating the window for the application ties the two together: the main loop keeps running
    // while the window exists and ends once it is destroyed.
    window = gtk_application_window_new(app);
    GtkWindow* win = GTK_WINDOW(window);
    gtk_window_set_title(win, w.title.c_str());
    gtk_window_set_default_size(win, w.width, w.height);
    // Without a window manager only GTK itself enforces the minimum size.
    GdkGeometry geometry{};
    geometry.min_width = w.min_width;
    geometry.min_height = w.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(win, w.resizable);
    gtk_window_set_decorated(win, w.decorated);
    gtk_window_set_deletable(win, w.closable);
    // Destroying the window destroys the view inside it. Both pointers are cleared at that moment,
    // so tasks still queued on the main loop see null instead of a dead widget, and a later start
    // can create a new window.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* self = static_cast<State*>(data);
                       self->window = nullptr;
                       self->view = nullptr;
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    std::string start = std::string(config::kAssetOrigin) + "/" + w.page;
    // Loaded after the signals are connected, so the navigation policy and the crash handler
    // already apply to the first page.
    webkit_web_view_load_uri(view, start.c_str());
    if (w.visible) gtk_widget_show_all(window);
    if (w.focused) gtk_window_present(win);
  }

  // A crashed page leaves a blank window: load it again once; a second crash soon after shows a
  // short page naming the log folder instead of looping.
  void on_web_process_ended(WebKitWebProcessTerminationReason reason) {
    log::error("web view: web process ended (" + std::to_string(static_cast<int>(reason)) + ")");
    // A process ended on request is no crash, and without a view there is nothing to reload.
    if (!view || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto now = std::chrono::steady_clock::now();
    // Each crash moves the mark, so the minute counts from the latest one. Crashes at 0 s, 40 s
    // and 90 s give a reload, then the crash page twice, as the gaps are 40 s and 50 s; one at 160
    // s would reload again.
    const bool again = last_crash && now - *last_crash < std::chrono::minutes(1);
    last_crash = now;
    if (!again) {
      log::info("web view: loading the page again");
      std::string start = std::string(config::kAssetOrigin) + "/" + config.window.page;
      webkit_web_view_load_uri(view, start.c_str());
      return;
    }
    log::info("web view: showing the crash page");
    // The path goes into HTML, so its special characters are escaped: "a&b" is written as
    // "a&amp;b".
    gchar* folder = g_markup_escape_text(host.paths.log.c_str(), -1);
    std::string html = std::string(kCrashPage) + "<p><code>" + folder + "</code></p></body></html>";
    g_free(folder);
    // The address lies in our own origin, so the page still counts as our own content even though
    // no asset stands behind it.
    std::string base = std::string(config::kAssetOrigin) + "/crashed";
    webkit_web_view_load_alternate_html(view, html.c_str(), base.c_str(), nullptr);
  }

  void present() {
    if (!window) return;
    gtk_widget_show(window);
    gtk_window_present(GTK_WINDOW(window));
  }

  // --- the application ----------------------------------------------------------------------

  static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto* self = static_cast<State*>(data);
    // A second start does not open a window of its own: its arguments and working directory are
    // forwarded to the running process and handled here. The returned 0 becomes the exit status of
    // that second process.
    if (g_application_command_line_get_is_remote(command_line)) {
      gchar** argv = g_application_command_line_get_arguments(command_line, nullptr);
      std::vector<std::string> args;
      for (gchar** a = argv; a && *a; ++a) args.emplace_back(*a);
      g_strfreev(argv);
      const gchar* cwd = g_application_command_line_get_cwd(command_line);
      if (self->options.on_second_instance) self->options.on_second_instance(args, cwd ? cwd : "");
      return 0;
    }
    // The window is created here and not at startup, so the setup hook has already run by then.
    if (!self->window) self->create_window();
    return 0;
  }
};

Application::Application(Host& host, const config::AppConfiguration& config, Options options)
    : state_(std::make_unique<State>(host, config, std::move(options))) {}

Application::~Application() { release(); }

bool Application::restart_requested() const { return state_->restart; }

// Blocks until the main loop ends. The host's hooks are set before registration, because
// registering emits "startup", and the setup hook may already rely on them.
int Application::run(int argc, char** argv) {
  State* s = state_.get();
  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  // Under a driver every start is its own process: the driver must not reach a running one.
  // A test of the second start on a private bus keeps the name with QUORVA_AUTOMATION_UNIQUE=1.
  const char* keep_unique = g_getenv("QUORVA_AUTOMATION_UNIQUE");
  if (s->options.automation && !(keep_unique && std::string_view(keep_unique) == "1"))
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  s->app = gtk_application_new(config::kApplicationId, flags);
  g_signal_connect(s->app, "startup", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* self = static_cast<State*>(data);
                     if (self->options.on_setup) self->options.on_setup();
                   }),
                   s);
  g_signal_connect(s->app, "command-line", G_CALLBACK(State::on_command_line), s);

  s->host.router.set_event_sink(
      [s](const std::string& name, const Json& payload) { s->emit_to_page(name, payload); });
  s->host.present_window = [s]() { on_main([s]() { s->present(); }); };
  s->host.request_exit = [s](int code) {
    on_main([s, code]() {
      s->exit_code = code;
      if (s->app) g_application_quit(G_APPLICATION(s->app));
    });
  };
  s->host.request_restart = [s]() {
    on_main([s]() {
      s->restart = true;
      if (s->app) g_application_quit(G_APPLICATION(s->app));
    });
  };

  // A session's end or Ctrl+C leaves the loop the ordinary way, so the exit hooks still run.
  auto quit = +[](gpointer data) -> gboolean {
    auto* self = static_cast<State*>(data);
    if (self->app) g_application_quit(G_APPLICATION(self->app));
    // The source stays installed, so a second signal is still handled and the two ids remain valid
    // for removal after the loop.
    return G_SOURCE_CONTINUE;
  };
  guint sigterm = g_unix_signal_add(SIGTERM, quit, s);
  guint sigint = g_unix_signal_add(SIGINT, quit, s);
  // Checked here so that these failures are told apart from an ordinary exit status (GTK
  // itself would end the process when the display cannot be opened).
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
  GError* error = nullptr;
  // Registered explicitly so that a failure, such as an unreachable session bus, arrives as an
  // exception with its message. Running the application afterwards does not register it again.
  if (!g_application_register(G_APPLICATION(s->app), nullptr, &error)) {
    std::string message = error ? error->message : "registering the application";
    g_clear_error(&error);
    throw std::runtime_error(message);
  }
  int status = g_application_run(G_APPLICATION(s->app), argc, argv);
  g_source_remove(sigterm);
  g_source_remove(sigint);
  // A failure status from the loop wins. Otherwise the code given to request_exit is returned:
  // after request_exit(3) the loop ends with 0 and the caller gets 3.
  return status != 0 ? status : s->exit_code;
}

// Takes the application apart in order: first the host's hooks, which hold a raw pointer to the
// state, then the window, the application and the context. It can be called ahead of the
// destructor; a second call finds the pointers null and merely clears the hooks again.
void Application::release() {
  State* s = state_.get();
  if (!s) return;
  s->host.router.set_event_sink(nullptr);
  s->host.present_window = nullptr;
  s->host.request_exit = nullptr;
  s->host.request_restart = nullptr;
  // The "destroy" handler sets the window and view pointers to null, so they are not cleared here.
  if (s->window) gtk_widget_destroy(s->window);
  if (s->app) {
    g_object_unref(s->app);
    s->app = nullptr;
  }
  if (s->context) {
    g_object_unref(s->context);
    s->context = nullptr;
  }
}

}  // namespace quorva::shell::webview
