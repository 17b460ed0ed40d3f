/*
 * Splits an absolute URL into parts and brings each to a normal form, so that different spellings
 * can end in the same text. parse_url cleans the input, reads the scheme, cuts off fragment and
 * query, and lets the scheme and leading slashes decide whether the rest is an authority with a
 * path or plain text. parse_authority separates credentials, host and port and passes the host to
 * parse_host; normalise_path resolves dot segments. Syntax failures leave as UrlError, which
 * origin_of turns into an empty string. No state is kept between calls.
 */
#include "url/url.h"

#include <arpa/inet.h>
#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorva::shell {

namespace {

// The encode sets below build on this one. None of them contains '%', so an escape already
// present, such as "%20", passes through encode unchanged and does not become "%2520".
bool is_c0_or_high(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool in_fragment_set(unsigned char c) {
  return is_c0_or_high(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return is_c0_or_high(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
// In a query, the apostrophe is escaped for special schemes only: "?q=it's" becomes "?q=it%27s"
// under https and stays as it is under other schemes.
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) { return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
         c == '\\' || c == ']' || c == '^' || c == '|';
}

template <typename Pred>
std::string encode(std::string_view s, Pred in_set) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Works on bytes, so a UTF-8 "é" becomes "%C3%A9". The unsigned type keeps the shift below from
  // giving a negative index.
  for (unsigned char c : s) {
    if (in_set(c)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape that is cut short or has bad digits stays as literal text. The decoding is a
    // single pass: "%2541" gives "%41", not "A".
    if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
      out += static_cast<char>(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
      i += 2;
      continue;
    }
    out += s[i];
  }
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_char(unsigned char c) {
  // Domains are checked after decoding, so a '%' found here was either a malformed escape or an
  // encoded percent sign.
  return is_forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F;
}

int default_port(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  // No parsed port can equal -1, so for schemes without a default the port is always written out.
  return -1;
}

bool is_special(const std::string& scheme) { return default_port(scheme) > 0 || scheme == "file"; }

// One IPv4 part: decimal, 0x hex or leading-zero octal.
std::optional<uint64_t> ipv4_number(std::string_view s) {
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  // A bare "0x" has no digits left at this point and counts as zero.
  if (s.empty()) return 0;
  uint64_t v = 0;
  for (char c : s) {
    int d = hexval(c);
    if (d < 0 || d >= base) return std::nullopt;
    v = v * base + d;
    // Stops long before 64 bits could wrap, however many digits follow. The exact range is checked
    // in parse_ipv4.
    if (v > 0xFFFFFFFFull * 256) return std::nullopt;
  }
  return v;
}

std::vector<std::string> split(std::string_view s, char sep) {
  // The result has at least one element, even for empty input, so callers may use back() without a
  // check.
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    parts.emplace_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

bool ends_in_number(const std::string& domain) {
  auto labels = split(domain, '.');
  if (!labels.empty() && labels.back().empty()) {
    if (labels.size() == 1) return false;
    labels.pop_back();
  }
  const std::string& last = labels.back();
  if (last.empty()) return false;
  if (last.find_first_not_of("0123456789") == std::string::npos) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
         (last[1] == 'x' || last[1] == 'X');
}

std::string parse_ipv4(const std::string& domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) throw UrlError("invalid IPv4 address");
  std::vector<uint64_t> nums;
  for (const auto& p : parts) {
    auto n = p.empty() ? std::nullopt : ipv4_number(p);
    if (!n) throw UrlError("invalid IPv4 address");
    nums.push_back(*n);
  }
  for (size_t i = 0; i + 1 < nums.size(); ++i) {
    if (nums[i] > 255) throw UrlError("invalid IPv4 address");
  }
  uint64_t limit = 1ull << (8 * (5 - nums.size()));
  if (nums.back() >= limit) throw UrlError("invalid IPv4 address");
  uint64_t addr = nums.back();
  for (size_t i = 0; i + 1 < nums.size(); ++i) addr += nums[i] << (8 * (3 - i));
  return std::to_string((addr >> 24) & 255) + "." + std::to_string((addr >> 16) & 255) + "." +
         std::to_string((addr >> 8) & 255) + "." + std::to_string(addr & 255);
}

std::string parse_ipv6(std::string_view inner) {
  std::string text(inner);
  in6_addr addr{};
  // Going through the binary form gives one spelling for equal addresses: "0:0:0:0:0:0:0:1" comes
  // back as "[::1]".
  if (inet_pton(AF_INET6, text.c_str(), &addr) != 1) throw UrlError("invalid IPv6 address");
  char buf[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, &addr, buf, sizeof buf);
  return "[" + std::string(buf) + "]";
}

std::string parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" also fails here, so the length minus two below cannot wrap around.
    if (input.back() != ']') throw UrlError("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (unsigned char c : input) {
      if (is_forbidden_host_char(c)) throw UrlError("invalid domain character");
    }
    return encode(input, is_c0_or_high);
  }
  if (input.empty()) throw UrlError("empty host");
  // Decoding comes before every check on the name, so "ex%61mple.com" equals "example.com", and
  // "a%2Fb" is refused for the slash it hides.
  std::string domain = percent_decode(input);
  bool ascii = true;
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  if (!ascii) {
    // Validating with an explicit length also refuses a NUL byte, which would otherwise cut short
    // the C string passed on below.
    if (!g_utf8_validate(domain.data(), static_cast<gssize>(domain.size()), nullptr)) {
      throw UrlError("invalid international domain name");
    }
    // Gives the ASCII form, such as "xn--bcher-kva.example" for "bücher.example". The returned
    // string is ours to free.
    gchar* converted = g_hostname_to_ascii(domain.c_str());
    if (!converted) throw UrlError("invalid international domain name");
    domain = converted;
    g_free(converted);
  }
  domain = lower(domain);
  if (domain.empty()) throw UrlError("empty host");
  for (unsigned char c : domain) {
    if (is_forbidden_domain_char(c)) throw UrlError("invalid domain character");
  }
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

bool is_single_dot(std::string_view s) { return s == "." || lower(std::string(s)) == "%2e"; }
// Encoded dots count as dots, so "%2e%2e" climbs a level just as ".." does.
bool is_double_dot(std::string_view s) {
  std::string l = lower(std::string(s));
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// A path that begins with "/": dot segments resolved, characters encoded.
std::string normalise_path(std::string_view path) {
  // The path must not be empty, as its first character is dropped. "/a/../b/." splits into "a",
  // "..", "b", "."; "a" is pushed and popped, "b" is pushed, and the final dot adds an empty
  // segment, giving "/b/". A ".." at the root has nothing to pop and is ignored.
  auto segments = split(path.substr(1), '/');
  std::vector<std::string> out;
  for (size_t i = 0; i < segments.size(); ++i) {
    const bool last = i + 1 == segments.size();
    if (is_double_dot(segments[i])) {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (is_single_dot(segments[i])) {
      if (last) out.emplace_back();
    } else {
      out.push_back(encode(segments[i], in_path_set));
    }
  }
  std::string result;
  for (const auto& s : out) result += "/" + s;
  return result.empty() ? "/" : result;
}

struct Authority {
  std::string userinfo;  // with its "@", or empty
  std::string host;
  std::string port;  // with its ":", or empty
};

Authority parse_authority(std::string_view text, const std::string& scheme, bool special) {
  Authority a;
  // The last '@' ends the credentials; earlier ones belong to them and are escaped, so "a@b@host"
  // keeps "a%40b@" before the host.
  size_t at = text.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view info = text.substr(0, at);
    text.remove_prefix(at + 1);
    size_t colon = info.find(':');
    std::string user = encode(info.substr(0, colon), in_userinfo_set);
    std::string pass = colon == std::string_view::npos ? "" : encode(info.substr(colon + 1), in_userinfo_set);
    if (!user.empty() || !pass.empty()) a.userinfo = user + (pass.empty() ? "" : ":" + pass) + "@";
    if (text.empty()) throw UrlError("empty host");
  }
  std::string_view host = text;
  std::string_view port;
  size_t bracket = text.rfind(']');
  size_t colon = text.rfind(':');
  // A colon inside IPv6 brackets is not a port separator: in "[::1]" the last colon comes before
  // the bracket, in "[::1]:8080" after it.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  a.host = parse_host(host, special);
  if (!port.empty()) {
    if (port.find_first_not_of("0123456789") != std::string_view::npos) throw UrlError("invalid port number");
    unsigned long value = 0;
    for (char c : port) {
      value = value * 10 + (c - '0');
      // Testing after each digit keeps a long run of digits from overflowing. Leading zeros
      // vanish, so "0080" is 80 and is dropped for http as the default.
      if (value > 65535) throw UrlError("invalid port number");
    }
    if (static_cast<int>(value) != default_port(scheme)) a.port = ":" + std::to_string(value);
  }
  return a;
}

}  // namespace

Url parse_url(std::string_view input) {
  // The standard drops surrounding blanks and controls, and every tab and line break.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }

  size_t colon = text.find(':');
  bool valid_scheme = colon != std::string::npos && colon > 0 && g_ascii_isalpha(text[0]);
  for (size_t i = 1; valid_scheme && i < colon; ++i) {
    char c = text[i];
    valid_scheme = g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.';
  }
  if (!valid_scheme) throw UrlError("relative URL without a base");

  Url url;
  url.scheme = lower(text.substr(0, colon));
  // This is a view into text, which must stay alive and unchanged while the parts are cut from it.
  std::string_view rest = std::string_view(text).substr(colon + 1);
  std::string fragment;
  bool has_fragment = false;
  // The fragment is cut before the query because a '?' after '#' belongs to the fragment.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = encode(rest.substr(hash + 1), in_fragment_set);
    has_fragment = true;
    rest = rest.substr(0, hash);
  }
  const bool special = is_special(url.scheme);
  std::string query;
  bool has_query = false;
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    query =
        special ? encode(rest.substr(q + 1), in_special_query_set) : encode(rest.substr(q + 1), in_query_set);
    has_query = true;
    rest = rest.substr(0, q);
  }

  std::string body;
  auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
  if (special) {
    std::string path(rest);
    // The query is already cut off, so backslashes inside it are left alone.
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    std::string_view p = path;
    size_t slashes = 0;
    while (slashes < p.size() && p[slashes] == '/') ++slashes;
    if (url.scheme == "file" && slashes < 2) {
      url.path = normalise_path("/" + std::string(p.substr(slashes)));
      body = "//" + url.path;
    } else {
      p.remove_prefix(slashes);
      size_t end = p.find('/');
      std::string_view authority = p.substr(0, end);
      std::string_view tail = end == std::string_view::npos ? std::string_view("/") : p.substr(end);
      url.path = normalise_path(tail);
      if (url.scheme == "file") {
        url.host = authority.empty() ? "" : parse_host(authority, true);
        if (url.host == "localhost") url.host.clear();
        body = "//" + url.host + url.path;
      } else {
        Authority a = parse_authority(authority, url.scheme, true);
        url.host = a.host;
        url.port = a.port;
        body = "//" + a.userinfo + a.host + a.port + url.path;
      }
    }
  } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    std::string_view p = rest.substr(2);
    size_t end = p.find('/');
    Authority a = parse_authority(p.substr(0, end), url.scheme, false);
    url.host = a.host;
    url.port = a.port;
    if (end != std::string_view::npos) url.path = normalise_path(p.substr(end));
    body = "//" + a.userinfo + a.host + a.port + url.path;
  } else if (!rest.empty() && rest[0] == '/') {
    url.path = normalise_path(rest);
    body = url.path;
  } else {
    // With no leading slash the rest is opaque, as in "mailto:a@b": dots are not resolved and only
    // controls and non-ASCII bytes are escaped.
    url.path = encode(rest, is_c0_or_high);
    body = url.path;
  }

  url.href = url.scheme + ":" + body;
  // The flag, not the query's length, decides, so a bare trailing "?" survives. The same goes for
  // "#".
  if (has_query) url.href += "?" + query;
  if (has_fragment) url.href += "#" + fragment;
  return url;
}

std::string origin_of(std::string_view input) {
  try {
    return parse_url(input).origin();
  } catch (const UrlError&) {
    return {};
  }
}

}  // namespace quorva::shell
