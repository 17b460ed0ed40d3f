// The window's life: the GtkApplication and its one window with its web view, from the first
// start to the exit, through a web process that dies.
#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "config/identity.h"
#include "shell/log.h"
#include "shell/webview/app_icon.h"
#include "shell/webview/state.h"
#include "url/url.h"

namespace quorva::shell::webview {

namespace {

// The brand mark as every window's default icon, at the sizes panels and switchers ask for.
void set_default_icon() {
  GList* icons = nullptr;
  for (int size : {32, 64, 128}) {
    std::vector<std::uint8_t> rgba = app_icon_rgba(size);
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    icons = g_list_append(
        icons, gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4));
    g_bytes_unref(bytes);
  }
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

// Shown when the page crashed twice in a row; the log folder follows.
constexpr const char* kCrashPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>квор.ва</title></head>"
    "<body style=\"font-family:sans-serif;margin:3em;max-width:40em\">"
    "<h1>Приложение остановилось с ошибкой</h1>"
    "<p>Перезапустите его. Если ошибка повторится, пришлите нам файлы журнала из папки:</p>"
    "<p lang=\"en\">The application stopped with an error. Restart it; if it happens again, send us the "
    "log files from this folder:</p>";

// Each web-view process starts releasing caches past a third of this, and harder past half.
constexpr guint kMemoryLimitMb = 1024;

// A GPU this process may draw with: without one, GL falls back to the processor.
bool has_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    if (path.filename().string().starts_with("renderD") && access(path.c_str(), R_OK | W_OK) == 0)
      return true;
  }
  return false;
}

}  // namespace

void on_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string origin_of_uri(const char* uri) { return uri ? origin_of(uri) : std::string(); }

std::string path_of_uri(const char* uri) {
  try {
    if (uri) return parse_url(uri).path;
  } catch (const UrlError&) {
  }
  return "(no page)";
}

void prepare_engine_environment() {
  // The script engine sizes its heaps by the machine's memory: with 16 GB or more each may grow
  // to three times what it kept before it collects again. Sized as for 256 MB, a heap grows by a
  // half, and by a quarter once the process is past 128 MB, never below the engine's 32 MB
  // floor, which the start stays under: an import of 100,000 rows peaked 40-90 MB lower.
  g_setenv("JSC_forceRAMSize", "268435456", FALSE);
  // The engine's top tier compiles a hot function once more with memory of its own, at no
  // foreseeable moment: in an import that showed as rises of 30-60 MB in the web process, the
  // peak of the whole import. Without it the import took the same time.
  g_setenv("JSC_useFTLJIT", "false", FALSE);
}

bool is_own_uri(const char* uri) { return origin_of_uri(uri) == config::kAssetOrigin; }

// The page picks its language from navigator.languages; without this the web view reports
// its built-in default whatever the session's language is.
void Application::State::set_preferred_languages(WebKitWebContext* context) {
  std::vector<std::string> tags;
  for (const gchar* const* name = g_get_language_names(); *name; ++name) {
    std::string tag(*name);
    if (tag == "C" || tag == "POSIX" || tag.find_first_of(".@") != std::string::npos) continue;
    std::replace(tag.begin(), tag.end(), '_', '-');
    tags.push_back(std::move(tag));
  }
  if (tags.empty()) return;
  std::vector<const gchar*> list;
  for (const auto& t : tags) list.push_back(t.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

void Application::State::create_context() {
  std::filesystem::path data = host.paths.webview_data;
  std::filesystem::path cache = host.paths.cache / "webview";
  // Made by the web view they would follow the umask (0755 on the very first run).
  make_private_folders(cache);
  make_private_folders(data);
  // One page from built-in assets that never navigates away: the processes are told when they
  // have grown past their share of the limit and release caches then (never killed for it).
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kMemoryLimitMb);
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                            "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);
  // No resource cache nor back-forward cache: nothing is fetched twice from elsewhere.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, config::kAssetScheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, config::kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config::kAssetScheme);
  set_preferred_languages(context);
  if (options.automation) allow_automation();
}

void Application::State::create_window() {
  if (!context) create_context();
  const auto& w = config.window;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  connect_transport(content);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // With GL drawn by the processor, compositing doubled the web process's memory and slowed the
  // screens; painted directly, dialogs lose only their backdrop's blur.
  if (!has_render_node("/dev/dri"))
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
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
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                     // A page loaded anew has asked nothing yet.
                     if (event == WEBKIT_LOAD_STARTED) static_cast<State*>(data)->close_guard.set(false);
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<State*>(data)->host.run_page_hooks();
                     if (event == WEBKIT_LOAD_FINISHED)
                       log::info("web view: loaded " + path_of_uri(webkit_web_view_get_uri(v)));
                   }),
                   this);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
                     static_cast<State*>(data)->on_web_process_ended(reason);
                   }),
                   this);

  set_default_icon();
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
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<State*>(data);
                     if (!self->close_guard.hold(std::chrono::steady_clock::now())) return FALSE;
                     log::info("window: close held for the page to decide");
                     self->host.router.emit(kWindowCloseRequestedEvent, Json(nullptr));
                     // The page answers a script as soon as its main thread is free; a page
                     // that does not within the wait cannot decide, and the window closes.
                     if (self->view) {
                       webkit_web_view_evaluate_javascript(
                           self->view, "0", 1, nullptr, nullptr, nullptr,
                           +[](GObject* view, GAsyncResult* result, gpointer data) {
                             if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(
                                     WEBKIT_WEB_VIEW(view), result, nullptr))
                               g_object_unref(v);
                             static_cast<State*>(data)->close_guard.answered();
                           },
                           self);
                     }
                     g_timeout_add(
                         static_cast<guint>(kCloseGuardWait.count()) + 50,
                         +[](gpointer data) -> gboolean {
                           auto* self = static_cast<State*>(data);
                           if (self->window && self->close_guard.expired(std::chrono::steady_clock::now())) {
                             log::warn("window: the page did not answer the held close; closing");
                             self->close_guard.set(false);
                             gtk_window_close(GTK_WINDOW(self->window));
                           }
                           return G_SOURCE_REMOVE;
                         },
                         self);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<State*>(data);
                     self->window = nullptr;
                     self->view = nullptr;
                   }),
                   this);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  std::string start = std::string(config::kAssetOrigin) + "/" + w.page;
  webkit_web_view_load_uri(view, start.c_str());
  if (w.visible) gtk_widget_show_all(window);
  if (w.focused) gtk_window_present(win);
}

// A crashed page leaves a blank window: load it again once; a second crash soon after shows a
// short page naming the log folder instead of looping.
void Application::State::on_web_process_ended(WebKitWebProcessTerminationReason reason) {
  log::error("web view: web process ended (" + std::to_string(static_cast<int>(reason)) + ")");
  // A page that is gone cannot answer a close.
  close_guard.set(false);
  if (!view || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto now = std::chrono::steady_clock::now();
  const bool again = last_crash && now - *last_crash < std::chrono::minutes(1);
  last_crash = now;
  if (!again) {
    log::info("web view: loading the page again");
    std::string start = std::string(config::kAssetOrigin) + "/" + config.window.page;
    webkit_web_view_load_uri(view, start.c_str());
    return;
  }
  log::info("web view: showing the crash page");
  gchar* folder = g_markup_escape_text(host.paths.log.c_str(), -1);
  std::string html = std::string(kCrashPage) + "<p><code>" + folder + "</code></p></body></html>";
  g_free(folder);
  std::string base = std::string(config::kAssetOrigin) + "/crashed";
  webkit_web_view_load_alternate_html(view, html.c_str(), base.c_str(), nullptr);
}

void Application::State::present() {
  if (!window) return;
  gtk_widget_show(window);
  gtk_window_present(GTK_WINDOW(window));
}

int Application::State::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto* self = static_cast<State*>(data);
  if (g_application_command_line_get_is_remote(command_line)) {
    gchar** argv = g_application_command_line_get_arguments(command_line, nullptr);
    std::vector<std::string> args;
    for (gchar** a = argv; a && *a; ++a) args.emplace_back(*a);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    if (self->options.on_second_instance) self->options.on_second_instance(args, cwd ? cwd : "");
    return 0;
  }
  if (!self->window) self->create_window();
  return 0;
}

Application::Application(Host& host, const config::AppConfiguration& config, Options options)
    : state_(std::make_unique<State>(host, config, std::move(options))) {}

Application::~Application() { release(); }

bool Application::restart_requested() const { return state_->restart; }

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
  s->host.set_close_guard = [s](bool guarded) { s->close_guard.set(guarded); };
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
    return G_SOURCE_CONTINUE;
  };
  guint sigterm = g_unix_signal_add(SIGTERM, quit, s);
  guint sigint = g_unix_signal_add(SIGINT, quit, s);
  // Checked here so that these failures are told apart from an ordinary exit status (GTK
  // itself would end the process when the display cannot be opened).
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(s->app), nullptr, &error)) {
    std::string message = error ? error->message : "registering the application";
    g_clear_error(&error);
    throw std::runtime_error(message);
  }
  int status = g_application_run(G_APPLICATION(s->app), argc, argv);
  g_source_remove(sigterm);
  g_source_remove(sigint);
  return status != 0 ? status : s->exit_code;
}

void Application::release() {
  State* s = state_.get();
  if (!s) return;
  if (s->quiet_timer) {
    g_source_remove(s->quiet_timer);
    s->quiet_timer = 0;
  }
  s->host.router.set_event_sink(nullptr);
  s->host.present_window = nullptr;
  s->host.request_exit = nullptr;
  s->host.request_restart = nullptr;
  s->host.set_close_guard = nullptr;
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
