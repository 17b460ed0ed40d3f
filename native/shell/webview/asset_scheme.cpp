// The built-in asset scheme: the application's pages and files from the embedded table, each
// HTML page with the content security policy and its script hashes.
#include <libsoup/soup.h>

#include <optional>
#include <string_view>
#include <vector>

#include "config/csp.h"
#include "config/identity.h"
#include "shell/log.h"
#include "shell/webview/state.h"

namespace quorva::shell::webview {

void Application::State::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<State*>(data)->serve(request);
}

void Application::State::serve(WebKitURISchemeRequest* request) {
  if (!is_own_uri(webkit_uri_scheme_request_get_uri(request))) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "serving a page: unknown host");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path ? raw_path : "";
  if (char* decoded = g_uri_unescape_string(path.c_str(), nullptr)) {
    path = decoded;
    g_free(decoded);
  }
  std::optional<config::ServedAsset> served;
  std::string failure;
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
  if (served->html) {
    std::vector<std::string_view> hashes(config.assets->global_script_hashes().begin(),
                                         config.assets->global_script_hashes().end());
    hashes.insert(hashes.end(), served->asset->page_script_hashes.begin(),
                  served->asset->page_script_hashes.end());
    soup_message_headers_append(headers, "Content-Security-Policy",
                                config::builtin_content_security_policy(options.automation, hashes).c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace quorva::shell::webview
