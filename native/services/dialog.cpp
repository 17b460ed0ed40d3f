// plugin:dialog|*: open, save and message dialogs. A file the person picks joins the
// file-access scope for the rest of the run.
#include "services/dialog.h"

#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "fs_scope/fs_scope.h"
#include "services/services.h"

namespace quorva::shell {

// Turns an extension into a glob that ignores ASCII case: "pdf" becomes "*.[pP][dD][fF]". A lone
// "*" matches every name, also one without a dot.
std::string filter_pattern(const std::string& extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      // Glob characters are bracketed so that they stand for themselves: "a?" becomes "*.[aA][?]".
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      // Digits, dots and the bytes of non-ASCII letters go in as they are; those letters keep
      // their case.
      pattern += c;
    }
  }
  return pattern;
}

namespace {

std::mutex g_mutex;
// Shared, so that a dialog still showing keeps its backend alive when set_dialog_backend puts
// another in its place.
std::shared_ptr<DialogBackend> g_backend;

// Answers read from the file the environment names; lets tests stand in for the person.
class ScriptedDialogs : public DialogBackend {
 public:
  explicit ScriptedDialogs(std::string file) : file_(std::move(file)) {}

  // A null or missing answer is a cancelled dialog, a string is one path, and an array gives its
  // strings, with other elements skipped. Any other value gives an empty list, which the open
  // command answers like a cancel.
  std::optional<std::vector<std::string>> open(const OpenRequest&) override {
    Json answer = read("open");
    if (answer.is_null()) return std::nullopt;
    std::vector<std::string> paths;
    if (answer.is_string()) {
      paths.push_back(answer.get<std::string>());
    } else if (answer.is_array()) {
      for (const auto& p : answer) {
        if (p.is_string()) paths.push_back(p.get<std::string>());
      }
    }
    return paths;
  }
  std::optional<std::string> save(const SaveRequest&) override {
    Json answer = read("save");
    if (!answer.is_string()) return std::nullopt;
    return answer.get<std::string>();
  }
  // The answer is not used, but reading it makes a missing or malformed script fail here as it
  // does for the other dialogs.
  void message(const MessageRequest&) override { read("message"); }

 private:
  // Reads the file again for each dialog, so the answers can be changed between two of them. A key
  // that is not there comes back as null.
  Json read(const char* key) {
    std::ifstream in(file_);
    if (!in) throw CommandError("dialog failed: cannot read the scripted answers in " + file_);
    Json all = Json::parse(in, nullptr, false);
    if (all.is_discarded() || !all.is_object()) {
      throw CommandError("dialog failed: the scripted answers in " + file_ + " are not a JSON object");
    }
    return all.value(key, Json());
  }
  std::string file_;
};

std::shared_ptr<DialogBackend> backend(const Host& host) {
  // Scripted answers grant paths with no person involved: never for a person's own window.
  const bool scriptable = host.headless || host.automation;
  // The script goes before an installed backend; an empty variable counts as unset.
  if (const char* script = std::getenv(kDialogScriptVariable); scriptable && script && *script) {
    return std::make_shared<ScriptedDialogs>(script);
  }
  std::lock_guard lock(g_mutex);
  if (!g_backend) {
    throw CommandError(host.headless ? "dialog failed: the headless host has no window to show a dialog in"
                                     : "dialog failed: no dialog support in this build");
  }
  return g_backend;
}

// No filters, or null, means no restriction. One malformed entry refuses the whole request instead
// of being left out.
std::vector<FileFilter> filters_of(const Args& args) {
  std::vector<FileFilter> filters;
  if (!args.has("filters") || args.value("filters").is_null()) return filters;
  for (const auto& f : args.array("filters")) {
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
        !f["extensions"].is_array()) {
      args.fail("filters", "expected an array of {name, extensions}");
    }
    FileFilter filter{f["name"].get<std::string>(), {}};
    for (const auto& e : f["extensions"]) {
      if (!e.is_string()) args.fail("filters", "extensions must be strings");
      filter.extensions.push_back(e.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

}  // namespace

// Setting null takes the backend away: later dialogs then fail in backend().
void set_dialog_backend(std::shared_ptr<DialogBackend> backend) {
  std::lock_guard lock(g_mutex);
  g_backend = std::move(backend);
}

void register_dialog_service(Host& host) {
  host.router.add("plugin:dialog|open", RunOn::Pool, [&host](const Caller&, const Args& args) {
    OpenRequest request{args.opt_str("title").value_or(""), args.opt_boolean("multiple").value_or(false),
                        filters_of(args), args.opt_str("defaultPath").value_or("")};
    auto picked = backend(host)->open(request);
    if (!picked || picked->empty()) return Json(nullptr);
    // Granted before the answer goes out, so the page can use a path as soon as it learns it.
    // Every picked path is granted, even when only the first is returned.
    for (const auto& path : *picked) fs_scope(host).grant(path, Access::Read);
    if (!request.multiple) return Json(picked->front());
    return Json(*picked);
  });
  host.router.add("plugin:dialog|save", RunOn::Pool, [&host](const Caller&, const Args& args) {
    SaveRequest request{args.opt_str("title").value_or(""), filters_of(args),
                        args.opt_str("defaultPath").value_or("")};
    auto picked = backend(host)->save(request);
    if (!picked) return Json(nullptr);
    // Write access is granted to the chosen name whether or not a file is there yet; a cancelled
    // dialog has returned before this and grants nothing.
    fs_scope(host).grant(*picked, Access::Write);
    return Json(*picked);
  });
  host.router.add("plugin:dialog|message", RunOn::Pool, [&host](const Caller&, const Args& args) {
    MessageRequest request{args.opt_str("title").value_or(""), args.str("message"),
                           args.opt_str("kind").value_or("info"), args.opt_str("okLabel").value_or("")};
    // Checked before a backend is asked for, so a wrong kind is reported as such even in a host
    // without dialogs.
    if (request.kind != "info" && request.kind != "warning" && request.kind != "error") {
      args.fail("kind", "expected info, warning or error");
    }
    backend(host)->message(request);
    return Json(nullptr);
  });
}

}  // namespace quorva::shell
