/*
 * Checks an update address and puts it in serialised form, handing the syntax work to libcurl
 * where the scheme has a host. parse_url reads the scheme itself, returns early for schemes
 * outside its short list, and sends the rest through a libcurl URL handle whose error codes
 * curl_message turns into UrlError text. origin_of then works on the serialised text alone, so it
 * expects a ParsedUrl that came from parse_url.
 */
#include "updater/url.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

namespace quorva::updater {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string curl_message(CURLUcode rc) {
  switch (rc) {
    case CURLUE_BAD_PORT_NUMBER:
      return "invalid port number";
    case CURLUE_NO_HOST:
      return "empty host";
    case CURLUE_BAD_HOSTNAME:
      return "invalid domain character";
    case CURLUE_BAD_IPV6:
      return "invalid IPv6 address";
    default: {
      std::string text = curl_url_strerror(rc);
      // The cast to unsigned char matters: tolower is undefined for negative char values.
      if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
      return text;
    }
  }
}

}  // namespace

ParsedUrl parse_url(const std::string& text) {
  size_t i = 0;
  if (text.empty() || !is_alpha(text[0])) throw UrlError("relative URL without a base");
  while (i < text.size() &&
         (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
    ++i;
  if (i >= text.size() || text[i] != ':') throw UrlError("relative URL without a base");
  ParsedUrl parsed{lower(text.substr(0, i)), text};
  const std::string& s = parsed.scheme;
  // Only the schemes with an authority have a structure to check; any other text after
  // "scheme:" is a URL of its own kind.
  if (s != "http" && s != "https" && s != "ftp" && s != "ws" && s != "wss") {
    // Only the scheme changes case here: "MAILTO:A@b" becomes "mailto:A@b".
    parsed.text = s + text.substr(i);
    return parsed;
  }
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) throw UrlError("out of memory");
  // The flag makes libcurl accept a scheme it was built without, which can happen with ws and wss.
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) throw UrlError(curl_message(rc));
  char* out = nullptr;
  rc = curl_url_get(url.get(), CURLUPART_URL, &out, 0);
  if (rc != CURLUE_OK) throw UrlError(curl_message(rc));
  parsed.text = out;
  curl_free(out);
  return parsed;
}

std::string origin_of(const ParsedUrl& url) {
  size_t sep = url.text.find("://");
  if (sep == std::string::npos) return {};
  // The search starts after "://", so those slashes cannot end the origin.
  size_t end = url.text.find_first_of("/?#", sep + 3);
  return url.text.substr(0, end);
}

}  // namespace quorva::updater
