#include "shell/log.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace quorva::log {

namespace {

std::mutex g_mutex;
Sink g_sink;

constexpr std::string_view kEllipsis = "…";

// A quoted URL ends at its closing quote (a malformed one may hold spaces, and what follows
// its '?' or '#' must not reach the log either); else at white space too.
bool ends_url(char c, char quote) {
  if (c == '\n' || c == '\r') return true;
  if (quote) return c == quote;
  return c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

bool own_scheme(std::string_view scheme) {
  return scheme.size() == 6 && g_ascii_strncasecmp(scheme.data(), "quorva", 6) == 0;
}

bool scheme_char(char c) { return g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.'; }

bool token_char(char c) {
  return g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/' ||
         c == '=';
}

bool starts_with_nocase(std::string_view text, size_t at, std::string_view word) {
  return text.size() - at >= word.size() &&
         g_ascii_strncasecmp(text.data() + at, word.data(), word.size()) == 0;
}

// In our own links an encoded `?` or `#` counts as one: the page or a browser may decode it.
size_t find_encoded(std::string_view text, char plain, char hex_high, char hex_low) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == plain) return i;
    if (text[i] == '%' && i + 2 < text.size() && text[i + 1] == hex_high &&
        g_ascii_toupper(text[i + 2]) == hex_low)
      return i;
  }
  return std::string_view::npos;
}
size_t find_query(std::string_view text) { return find_encoded(text, '?', '3', 'F'); }
size_t find_fragment(std::string_view text) { return find_encoded(text, '#', '2', '3'); }

// One URL starting at its scheme: user information dropped, and for our own links the query
// and fragment too (they carry sign-in codes and tokens).
void append_redacted_url(std::string& out, std::string_view url) {
  size_t sep = url.find("://");
  std::string_view scheme = url.substr(0, sep);
  size_t authority_end = url.find_first_of("/?#", sep + 3);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  if (own_scheme(scheme)) {
    const std::string_view after = url.substr(sep + 3, authority_end - sep - 3);
    const size_t cut = std::min(find_query(after), find_fragment(after));
    if (cut != std::string_view::npos) authority_end = sep + 3 + cut;
  }
  std::string_view authority = url.substr(sep + 3, authority_end - sep - 3);
  out.append(url.substr(0, sep + 3));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    out.append(kEllipsis);
    out.append(authority.substr(at));
  } else {
    out.append(authority);
  }
  std::string_view rest = url.substr(authority_end);
  if (own_scheme(scheme)) {
    size_t q = find_query(rest), h = find_fragment(rest);
    out.append(rest.substr(0, std::min(q, h)));
    if (q != std::string_view::npos && q < h) {
      out += '?';
      out.append(kEllipsis);
    }
    if (h != std::string_view::npos) {
      out += '#';
      out.append(kEllipsis);
    }
  } else {
    out.append(rest);
  }
}

}  // namespace

std::string redact(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  size_t plain = 0;  // where the text copied as it is begins
  while (i < text.size()) {
    if (starts_with_nocase(text, i, "bearer") && i + 6 < text.size() &&
        (text[i + 6] == ' ' || text[i + 6] == '\t') && (i == 0 || !g_ascii_isalnum(text[i - 1]))) {
      size_t t = i + 7;
      while (t < text.size() && (text[t] == ' ' || text[t] == '\t')) ++t;
      size_t end = t;
      while (end < text.size() && token_char(text[end])) ++end;
      if (end > t) {
        out.append(text.substr(i, t - i));
        out.append(kEllipsis);
        i = plain = end;
        continue;
      }
    }
    // Our own scheme without the slashes ("quorva:oauth/return#…") is a link all the same, and so
    // is one written percent-encoded whole ("quorva%3A%2F%2Foauth%2Freturn%3Fcode%3D…").
    const bool encoded = starts_with_nocase(text, i, "quorva%3a");
    if ((i == 0 || !scheme_char(text[i - 1])) &&
        (encoded || (starts_with_nocase(text, i, "quorva:") && text.compare(i + 7, 2, "//") != 0))) {
      const char quote = i > 0 && (text[i - 1] == '\'' || text[i - 1] == '"') ? text[i - 1] : 0;
      size_t end = i + (encoded ? 9 : 7);
      while (end < text.size() && !ends_url(text[end], quote)) ++end;
      std::string_view link = text.substr(i, end - i);
      const size_t q = find_query(link), h = find_fragment(link);
      const size_t cut = std::min(q, h);
      out.append(link.substr(0, cut));
      if (cut != std::string_view::npos) {
        out += cut == q ? '?' : '#';
        out.append(kEllipsis);
      }
      i = plain = end;
      continue;
    }
    if (text.compare(i, 3, "://") == 0) {
      size_t start = i;
      while (start > plain && scheme_char(text[start - 1])) --start;
      if (start < i && g_ascii_isalpha(text[start])) {
        const char quote =
            start > 0 && (text[start - 1] == '\'' || text[start - 1] == '"') ? text[start - 1] : 0;
        size_t end = i + 3;
        while (end < text.size() && !ends_url(text[end], quote)) ++end;
        // The scheme was copied already: take it back and write the URL whole.
        out.resize(out.size() - (i - start));
        append_redacted_url(out, text.substr(start, end - start));
        i = plain = end;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::string argument(std::string_view arg) {
  std::string out;
  size_t start = 0;
  while (start < arg.size() && g_ascii_isspace(arg[start])) ++start;
  if (starts_with_nocase(arg, start, "quorva:")) {
    size_t at = start + 7;
    while (at < arg.size() && (arg[at] == '/' || arg[at] == '\\')) ++at;
    const size_t authority = at;
    size_t end = at;
    // White space ends the link, written out or percent-encoded (as the parser serialises it).
    auto encoded = [arg](size_t i, char high, char low) {
      return arg[i] == '%' && i + 2 < arg.size() && arg[i + 1] == high && g_ascii_toupper(arg[i + 2]) == low;
    };
    auto stops = [arg, encoded](size_t i) {
      char c = arg[i];
      if (c == '?' || c == '#' || g_ascii_isspace(c) || g_ascii_iscntrl(c)) return true;
      if (encoded(i, '3', 'F') || encoded(i, '2', '3')) return true;
      return c == '%' && i + 2 < arg.size() &&
             ((arg[i + 1] == '2' && arg[i + 2] == '0') ||
              (arg[i + 1] == '0' && g_ascii_isxdigit(arg[i + 2])));
    };
    while (end < arg.size() && !stops(end)) ++end;
    std::string_view kept = arg.substr(0, end);
    // User information: everything before an '@' of the authority.
    size_t path = kept.find_first_of("/\\", authority);
    size_t user = kept.substr(0, path).rfind('@');
    if (user != std::string_view::npos && user >= authority) {
      out.append(kept.substr(0, authority));
      out.append(kEllipsis);
      out.append(kept.substr(user));
    } else {
      out.append(kept);
    }
    if (end < arg.size()) {
      const bool query = arg[end] == '?' || encoded(end, '3', 'F');
      const bool fragment = arg[end] == '#' || encoded(end, '2', '3');
      if (query) out += '?';
      if (fragment) out += '#';
      out.append(kEllipsis);
      // A fragment after the query is said as well, as in every other line.
      if (query && find_fragment(arg.substr(end)) != std::string_view::npos) {
        out += '#';
        out.append(kEllipsis);
      }
    }
  } else {
    out.assign(arg);
  }
  if (out.size() > kMaxLoggedArgumentBytes) {
    size_t cut = kMaxLoggedArgumentBytes;
    // Never in the middle of a UTF-8 character.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    out.append(kEllipsis);
    out.append(" (" + std::to_string(arg.size()) + " bytes)");
  }
  return out;
}

void set_sink(Sink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

const char* level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "INFO";
}

std::string format_line(long long unix_seconds, Level level, std::string_view target,
                        std::string_view message) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line(stamp);
  line += '[';
  line += target;
  line += "][";
  line += level_name(level);
  line += "] ";
  line += message;
  return line;
}

std::string escape_controls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  auto hex_byte = [&out](unsigned char b) {
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
  };
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20 || c == 0x7f) {
        hex_byte(c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // One whole UTF-8 character, or its bytes written out when it is not one.
    const char* end = nullptr;
    const size_t left = std::min<size_t>(text.size() - i, 4);
    const gunichar u = g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(left));
    if (u == static_cast<gunichar>(-1) || u == static_cast<gunichar>(-2)) {
      hex_byte(c);
      ++i;
      continue;
    }
    end = g_utf8_next_char(text.data() + i);
    const size_t n = static_cast<size_t>(end - (text.data() + i));
    // C1 controls, and the two separators some viewers end a line at.
    if ((u >= 0x80 && u <= 0x9f) || u == 0x2028 || u == 0x2029) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(u >> shift) & 15];
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

namespace {

// At most `max` bytes of `text`, never cut inside a UTF-8 character, its full size noted.
std::string_view cut(std::string_view text, size_t max, std::string& note) {
  if (text.size() <= max) return text;
  size_t at = max;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  note = std::string(kEllipsis) + " (" + std::to_string(text.size()) + " bytes)";
  return text.substr(0, at);
}

}  // namespace

void write(Level level, std::string_view target_text, std::string_view raw) {
  if (level > Level::Info) return;
  // Cut before the rest: a page's message of megabytes costs no more than a short one.
  std::string message_note, target_note;
  raw = cut(raw, kMaxLogMessageBytes, message_note);
  target_text = cut(target_text, kMaxLogTargetBytes, target_note);
  // Redacted first: a line end still ends a link there.
  const std::string redacted = escape_controls(redact(raw)) + message_note;
  const std::string escaped_target = escape_controls(target_text) + target_note;
  const std::string_view message = redacted;
  const std::string_view target = escaped_target;
  Sink sink;
  {
    std::lock_guard lock(g_mutex);
    sink = g_sink;
  }
  if (sink) {
    sink(level, target, message);
    return;
  }
  std::string line = format_line(std::time(nullptr), level, target, message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void app(Level level, std::string_view message) {
  std::string text = "[quorva] ";
  text += message;
  write(level, kAppTarget, text);
}

}  // namespace quorva::log
