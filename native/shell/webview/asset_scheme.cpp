// The built-in asset scheme: the application's pages and files from the embedded table, each
// HTML page with the content security policy and its script hashes.
#include <libsoup/soup.h>

#include <optional>
#include <string_view>
#include <vector>

#include "config/csp.h"
#include "config/identity.h"
#include "shell/fetch_transport.h"
#include "shell/log.h"
#include "shell/webview/state.h"

namespace quorva::shell::webview {

void Application::State::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<State*>(data)->serve(request);
}

namespace {

// Finishes a request with the body given; main thread.
void respond(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string body,
             const std::vector<std::pair<const char*, std::string>>& extra = {}) {
  // The body moves to the heap and the GBytes points into it without copying. The free function
  // deletes it with the last reference, so held stays valid here until the unref at the end.
  auto* held = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(held->size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status),
                                        status == 200 ? "OK" : "Failed");
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // fetch() sees only what is among the headers, the content type included.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  for (const auto& [name, value] : extra) soup_message_headers_append(headers, name, value.c_str());
  // The response takes ownership of the headers, which is why they are not released below with the
  // other objects.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

// A command through fetch(): checked and run by the router as any other call.
void Application::State::serve_command(WebKitURISchemeRequest* request) {
  std::string refusal;
  std::optional<FetchCall> call;
  WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
  // Both must hold: the request comes from this window's own view, and that view is showing one of
  // the application's own pages. A refusal is not returned at once but answered below like a
  // failed command.
  if (!view || from != view || !is_own_uri(webkit_web_view_get_uri(view))) {
    refusal = "invalid command request: not from the application's page";
  } else {
    SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
    const char* command = in ? soup_message_headers_get_one(in, kFetchCommandHeader) : nullptr;
    // The query stays percent-encoded, so an escaped & in a value is not mistaken for a separator.
    // An address that cannot be parsed gives a null query. The query text belongs to uri, which is
    // therefore released only after parsing.
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED_QUERY, nullptr);
    call = parse_fetch_call(webkit_uri_scheme_request_get_http_method(request), command,
                            uri ? g_uri_get_query(uri) : nullptr, refusal);
    if (uri) g_uri_unref(uri);
  }
  // The answer may come after this function has returned, so the request is kept alive until then.
  // The matching unref is in the answer, which must therefore run exactly once per request.
  g_object_ref(request);
  auto answer = [this, request](bool ok, Json value) {
    auto out = std::make_shared<FetchAnswer>(fetch_answer(ok, std::move(value)));
    // A handler may answer on a pool thread, but respond belongs to the main thread. The shared
    // pointer lets the closure move the body out without being mutable.
    on_main([this, request, out]() {
      std::vector<std::pair<const char*, std::string>> extra{{"Cache-Control", "no-store"}};
      if (!out->answer_header.empty()) extra.emplace_back(kFetchAnswerHeader, out->answer_header);
      // Read before the body is moved into respond; afterwards its size would no longer be
      // reliable.
      size_t size = out->body.size();
      respond(request, out->status, out->content_type, std::move(out->body), extra);
      g_object_unref(request);
      release_memory_after(size);
      page_active();
    });
  };
  // call is empty both for a foreign page and for a malformed request; refusal holds the reason in
  // either case.
  if (!call) {
    answer(false, Json(refusal));
    return;
  }
  page_active();
  host.router.invoke(caller(), call->command, std::move(call->args), answer);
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
  // Compared before unescaping, so only the literal spelling reaches the commands; an escaped
  // variant is looked up as an asset.
  if (path == kFetchPath) {
    serve_command(request);
    return;
  }
  // Turns a%20b.png into "a b.png". A malformed escape or %00 yields null, and the path is then
  // looked up as it was sent.
  if (char* decoded = g_uri_unescape_string(path.c_str(), nullptr)) {
    path = decoded;
    g_free(decoded);
  }
  std::optional<config::ServedAsset> served;
  std::string failure;
  // An exception must not escape into WebKit's C callback, so a throw and a missing asset both end
  // as failure text, logged and returned as a not-found error.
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
  std::vector<std::pair<const char*, std::string>> extra;
  if (served->html) {
    // The hashes shared by all pages come first, then this page's own. The views copy no text and
    // are needed only until the policy header is built.
    std::vector<std::string_view> hashes(config.assets->global_script_hashes().begin(),
                                         config.assets->global_script_hashes().end());
    hashes.insert(hashes.end(), served->asset->page_script_hashes.begin(),
                  served->asset->page_script_hashes.end());
    extra.emplace_back("Content-Security-Policy",
                       config::builtin_content_security_policy(options.automation, hashes));
  }
  // Reached only with an asset in hand, so the status is fixed at 200; files that are not HTML go
  // out with no extra headers.
  respond(request, 200, served->content_type, std::move(served->body), extra);
}

}  // namespace quorva::shell::webview
