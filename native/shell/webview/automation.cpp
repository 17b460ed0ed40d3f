// Automation: a start with --automation lets WebDriver drive the window's one web view.
#include <cstdio>

#include "shell/webview/state.h"

namespace quorva::shell::webview {

void Application::State::allow_automation() {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
}

void Application::State::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                               gpointer data) {
  auto* self = static_cast<State*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->config.product.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(self->config.product.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

WebKitWebView* Application::State::on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<State*>(data);
  // The application has one window: the driver gets its web view, once.
  if (self->handed_to_driver) return nullptr;
  if (!self->window) self->create_window();
  self->handed_to_driver = true;
  return self->view;
}

}  // namespace quorva::shell::webview
