// What the web-view shell keeps while it runs, shared by the files of this folder: the asset
// scheme, the command transport, the navigation policy, automation and the window's life.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "config/app_config.h"
#include "shell/close_guard.h"
#include "shell/webview/webview.h"

namespace quorva::shell::webview {

// Runs `fn` on the main thread: at once when called there, else from the main loop.
void on_main(std::function<void()> fn);

// The origin of a page's URI ("" for none), and whether it is our own asset origin.
std::string origin_of_uri(const char* uri);
bool is_own_uri(const char* uri);
// The path of a URI, which is all a log line may show of a page's address.
std::string path_of_uri(const char* uri);

struct Application::State {
  Host& host;
  const config::AppConfiguration& config;
  Options options;
  GtkApplication* app = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  bool handed_to_driver = false;
  std::optional<std::chrono::steady_clock::time_point> last_crash;
  int exit_code = 0;
  std::atomic<bool> restart{false};
  guint quiet_timer = 0;   // runs the host's quiet hooks once the page stops sending commands
  CloseGuard close_guard;  // the page asked to decide the window's close

  State(Host& host, const config::AppConfiguration& config, Options options)
      : host(host), config(config), options(options) {}

  // The asset scheme (asset_scheme.cpp).
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  void serve(WebKitURISchemeRequest* request);
  // Commands through fetch(), for answers that carry bytes (shell/fetch_transport.h).
  void serve_command(WebKitURISchemeRequest* request);

  // The command transport (transport.cpp).
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data);
  Caller caller() const;
  void dispatch(JSCValue* value, WebKitScriptMessageReply* reply);
  void emit_to_page(const std::string& name, const Json& payload);
  // Registers the page's message handler on a new view's content manager.
  void connect_transport(WebKitUserContentManager* content);
  // Starts the quiet timer afresh; main thread.
  void page_active();

  // The navigation policy (navigation.cpp).
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer);

  // Automation (automation.cpp).
  void allow_automation();
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data);

  // The window's life (window.cpp).
  static void set_preferred_languages(WebKitWebContext* context);
  void create_context();
  void create_window();
  void on_web_process_ended(WebKitWebProcessTerminationReason reason);
  void present();
  static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data);
};

}  // namespace quorva::shell::webview
