/*
 * Works on slash-separated paths purely as text, without asking the file system, so links are not
 * followed and `..` simply drops the segment written before it. `join` and `resolve` glue their
 * parts together and leave the tidying to `normalize`, while `dirname`, `basename` and `extname`
 * only cut the text they are given.
 */
#include "services/path_text.h"

namespace quorva::shell::path_text {

namespace {

// Stops at one character so that the root "/" survives.
std::string strip_trailing_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

std::string normalize(const std::string& path) {
  if (path.empty()) return ".";
  const bool absolute = path[0] == '/';
  const bool trailing = path.back() == '/';
  std::vector<std::string> out;
  size_t start = 0;
  // `<=` gives the empty segment after a final slash its own pass; `start` then passes the size
  // and the loop ends.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string seg = path.substr(start, end - start);
    if (seg.empty() || seg == ".") {
      // nothing
    } else if (seg == "..") {
      // "a/../../b" gives "../b": the first `..` removes "a", the second has nothing to remove and
      // is kept. Under a root it is dropped, so "/../b" gives "/b".
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!absolute) {
        out.push_back("..");
      }
    } else {
      out.push_back(seg);
    }
    start = end + 1;
  }
  std::string result = absolute ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) result += (i ? "/" : "") + out[i];
  if (result.empty()) return trailing ? "./" : ".";
  if (trailing && result != "/") result += '/';
  return result;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    joined += joined.empty() ? p : "/" + p;
  }
  return joined.empty() ? "." : normalize(joined);
}

// Goes from the last part back to the nearest absolute one: {"/a", "/b", "c"} stops at "/b" and
// gives "/b/c".
std::string resolve(const std::vector<std::string>& parts, const std::string& cwd) {
  std::string resolved;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it->empty()) continue;
    resolved = resolved.empty() ? *it : *it + "/" + resolved;
    if ((*it)[0] == '/') break;
  }
  if (resolved.empty() || resolved[0] != '/') resolved = cwd + (resolved.empty() ? "" : "/" + resolved);
  return strip_trailing_slashes(normalize(resolved));
}

std::string dirname(const std::string& path) {
  if (path.empty()) return ".";
  std::string p = strip_trailing_slashes(path);
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return strip_trailing_slashes(p.substr(0, slash));
}

std::string basename(const std::string& path, const std::string& ext) {
  std::string p = strip_trailing_slashes(path);
  if (p == "/") return "";
  size_t slash = p.rfind('/');
  std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  // The name must be longer than the ending, so ".txt" without ".txt" stays ".txt".
  if (!ext.empty() && base.size() > ext.size() &&
      base.compare(base.size() - ext.size(), ext.size(), ext) == 0) {
    base.resize(base.size() - ext.size());
  }
  return base;
}

std::string extname(const std::string& path) {
  std::string base = basename(path);
  size_t dot = base.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".bashrc" gives "", "a.tar.gz" gives
  // ".gz".
  if (dot == std::string::npos || dot == 0 || base == "..") return "";
  return base.substr(dot);
}

}  // namespace quorva::shell::path_text
