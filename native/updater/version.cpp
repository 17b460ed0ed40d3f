/*
 * Reads semantic versions, orders them, and rewrites a release timestamp into one fixed layout.
 * SemVer::parse splits the text into three numbers and a list of pre-release identifiers, refusing
 * bad syntax with nullopt, and compare relies on those checks when it ranks two parsed values.
 * format_release_date stands apart from both and walks its input by fixed positions. Nothing is
 * kept between calls.
 */
#include "updater/version.h"

#include <cstdio>

namespace quorva::updater {

namespace {

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool identifier_chars(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<uint64_t> number(const std::string& s) {
  // Nineteen digits at most is below the 64-bit limit, so stoull cannot overflow and throw. "0" is
  // accepted, "01" and the empty string are not.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  return std::stoull(s);
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = s.find(sep, start);
    // Empty pieces are kept: "a..b" gives "a", "", "b", and an empty text gives one empty piece.
    // The callers depend on this to refuse stray dots.
    parts.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

std::optional<SemVer> SemVer::parse(const std::string& text) {
  std::string core = text, pre, build;
  // The build part goes first because it may hold a '-' of its own, as in "1.2.3+a-b". It is
  // checked but not stored, so versions that differ only in build compare as equal.
  if (size_t plus = core.find('+'); plus != std::string::npos) {
    build = core.substr(plus + 1);
    core.resize(plus);
    for (const auto& id : split(build, '.'))
      if (!identifier_chars(id)) return std::nullopt;
  }
  bool has_pre = false;
  if (size_t dash = core.find('-'); dash != std::string::npos) {
    pre = core.substr(dash + 1);
    core.resize(dash);
    // Remembers that a dash was seen, so "1.0.0-" is refused for its empty identifier instead of
    // passing as "1.0.0".
    has_pre = true;
  }
  auto nums = split(core, '.');
  if (nums.size() != 3) return std::nullopt;
  SemVer v;
  auto major = number(nums[0]), minor = number(nums[1]), patch = number(nums[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (has_pre) {
    for (const auto& id : split(pre, '.')) {
      if (!identifier_chars(id)) return std::nullopt;
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
      v.pre.push_back(id);
    }
  }
  return v;
}

int compare(const SemVer& a, const SemVer& b) {
  auto cmp = [](uint64_t x, uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // With equal numbers, a version without a pre-release ranks higher: 1.0.0-rc.1 comes before
  // 1.0.0.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string &x = a.pre[i], &y = b.pre[i];
    bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // Equal-length digit strings without leading zeros compare as numbers.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (xn != yn) {
      // A numeric identifier ranks below one with letters: 1.0.0-1 comes before 1.0.0-alpha.
      return xn ? -1 : 1;
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  // All shared identifiers are equal, so the longer list wins: rc comes before rc.1.
  return cmp(a.pre.size(), b.pre.size());
}

// Takes a date, a time and a required offset, and keeps the local time and offset as given,
// without converting to UTC. "2024-05-01T09:30:00.120Z" becomes "2024-05-01 9:30:00.12 +00:00:00";
// the hour is the one time field not padded.
std::optional<std::string> format_release_date(const std::string& s) {
  auto digits = [&](size_t at, size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int year, month, day, hour, minute, second;
  // The length test must come before the direct index reads, which reach up to position 16.
  if (!digits(0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(5, 2, month) || s[7] != '-' ||
      !digits(8, 2, day))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(11, 2, hour) || s[13] != ':' || !digits(14, 2, minute) || s[16] != ':' ||
      !digits(17, 2, second))
    return std::nullopt;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month has to be in range before it indexes kDays.
  if (month < 1 || month > 12) return std::nullopt;
  int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > days || hour > 23 || minute > 59 || second > 59) return std::nullopt;

  size_t at = 19;
  std::string fraction;
  if (at < s.size() && s[at] == '.') {
    ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') fraction += s[at++];
    if (fraction.empty()) return std::nullopt;
  }
  // Extra digits are cut, not rounded, and the cut comes before zeros are trimmed: "1000000001"
  // becomes "100000000" and then "1".
  if (fraction.size() > 9) fraction.resize(9);  // nanoseconds at most
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  // push_back rather than = "0": GCC 12 warns falsely (-Wrestrict) on assigning the literal.
  if (fraction.empty()) fraction.push_back('0');

  char sign = '+';
  int off_h = 0, off_m = 0;
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    sign = s[at];
    if (!digits(at + 1, 2, off_h) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(at + 4, 2, off_m))
      return std::nullopt;
    if (off_h > 23 || off_m > 59) return std::nullopt;
    at += 6;
    // A zero offset is written with a plus even when the input said "-00:00".
    if (off_h == 0 && off_m == 0) sign = '+';
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;

  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:00", year, month, day, hour,
                minute, second, fraction.c_str(), sign, off_h, off_m);
  return std::string(buf);
}

}  // namespace quorva::updater
