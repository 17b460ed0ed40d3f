/*
 * Fetches one https address into memory with libcurl, under limits for size and time. https_get
 * checks the scheme, sets up a handle of its own for each call, and lets on_data collect the body
 * while on_progress watches for cancellation. Failures of the transfer become HttpError. The
 * cancel flag and the result of the global start are shared by all calls.
 */
#include "updater/http.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "url/url.h"

namespace quorva::updater {

namespace {

void init_curl() {
  static std::once_flag once;
  // The result is kept, so after a failed start each later call throws the same error without
  // trying again.
  static CURLcode rc = CURLE_OK;
  std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (rc != CURLE_OK)
    throw HttpError(std::string("the HTTP client could not start: ") + curl_easy_strerror(rc));
}

struct Sink {
  std::string body;
  uint64_t max_bytes;
  bool too_large = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  // Checked before appending, so the body never grows past the limit. Returning 0 makes curl
  // abort, and too_large tells https_get the reason.
  if (sink->body.size() + n > sink->max_bytes) {
    sink->too_large = true;
    return 0;
  }
  sink->body.append(data, n);
  return n;
}

std::atomic<bool> g_cancelled{false};

// Any value but zero makes curl abort the transfer.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return g_cancelled.load() ? 1 : 0; }

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

}  // namespace

HttpResponse https_get(const std::string& url, const Headers& headers, const HttpLimits& limits) {
  std::string scheme;
  try {
    scheme = shell::parse_url(url).scheme;
  } catch (const shell::UrlError& e) {
    throw HttpError("invalid url " + url + ": " + e.what());
  }
  if (scheme != "https")
    throw HttpError("insecure transport protocol: only https is allowed, got '" + scheme + "'");

  init_curl();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw HttpError("the HTTP client could not start");
  CURL* h = curl.get();

  struct curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  std::unique_ptr<struct curl_slist, decltype(&curl_slist_free_all)> header_list(list, curl_slist_free_all);

  Sink sink{{}, limits.max_bytes};
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are followed, so the https rule must hold for their targets too, not only for the
  // address checked above.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  // Keeps curl from using signals for timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* file = env("SSL_CERT_FILE")) curl_easy_setopt(h, CURLOPT_CAINFO, file);
  if (const char* dir = env("SSL_CERT_DIR")) curl_easy_setopt(h, CURLOPT_CAPATH, dir);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_s);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, limits.total_timeout_s);
  // Less than one byte per second over the stall time ends the transfer, well before a long total
  // timeout might.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.stall_timeout_s);
  // Works when the server announces a size; on_data covers the other responses.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  // Curl leaves progress calls off by default, and on_progress would not run without this.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);

  CURLcode rc = curl_easy_perform(h);
  // Comes before the general check, since an abort by on_data would otherwise appear as a write
  // error.
  if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    throw HttpError("the response is larger than " + std::to_string(limits.max_bytes) + " bytes");
  if (rc != CURLE_OK)
    throw HttpError(std::string("request failed: ") + (*error ? error : curl_easy_strerror(rc)));
  // The status is passed on without judgement: a 404 returns normally, with its body.
  HttpResponse response;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(sink.body);
  return response;
}

// The flag is not set back, so this stops the running transfers and later ones as well.
void cancel_transfers() { g_cancelled = true; }

}  // namespace quorva::updater
