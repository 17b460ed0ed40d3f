// Native dialogs. The GLib-only shell knows the requests; the windowed executable installs the
// GTK implementation. The headless host answers a failure unless a test scripts the answers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorva::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct OpenRequest {
  std::string title;
  bool multiple = false;
  std::vector<FileFilter> filters;
  std::string default_path;
};

struct SaveRequest {
  std::string title;
  std::vector<FileFilter> filters;
  std::string default_path;
};

struct MessageRequest {
  std::string title;
  std::string message;
  std::string kind;  // "info", "warning" or "error"
  std::string ok_label;
};

// The file-name pattern of one filter extension, in any letter case: "xlsx" becomes
// "*.[xX][lL][sS][xX]". The extension "*" stands for every file; elsewhere "*", "?", "[" and "]"
// match only themselves.
std::string filter_pattern(const std::string& extension);

// Called on a pool thread; blocks until the person answers. Nothing means cancelled.
class DialogBackend {
 public:
  virtual ~DialogBackend() = default;
  virtual std::optional<std::vector<std::string>> open(const OpenRequest& request) = 0;
  virtual std::optional<std::string> save(const SaveRequest& request) = 0;
  virtual void message(const MessageRequest& request) = 0;
};

// Installed once by the windowed executable before the window opens.
void set_dialog_backend(std::shared_ptr<DialogBackend> backend);

// Names a JSON file {"open": answer, "save": answer, "message": answer}, read at every call:
// an open answer is null, a path or an array of paths; a save answer null or a path.
inline constexpr const char* kDialogScriptVariable = "QUORVA_DIALOG_SCRIPT";

}  // namespace quorva::shell
