/*
 * Makes this program the desktop's handler for its URL scheme by keeping a desktop entry in the
 * user's applications folder and running the desktop's own tools. current_registration gathers the
 * paths, and register_url_scheme derives the entry's name and Exec value from them, writes or
 * updates the file, then runs the tools. Helpers report trouble by throwing Failure, which
 * register_url_scheme turns into the text it returns. url_scheme_registered asks the desktop for
 * its default handler and compares the answer with the same derived name, so both must go through
 * entry_name.
 */
#include "core/desktop_entry.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include "config/identity.h"
#include "services/deep_link.h"
#include "services/spawn.h"
#include "shell/files.h"
#include "shell/log.h"

namespace quorva::core {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGroup = "Desktop Entry";
// Desktops look up the handler of a URL scheme under the MIME type "x-scheme-handler/" plus the
// scheme.
constexpr const char* kMimeType = "x-scheme-handler/quorva";
// The package installs the brand mark into the icon theme under the application id.
constexpr const char* kIconName = config::kApplicationId;

// Thrown inside this file only and caught in register_url_scheme. It does not derive from
// std::exception, hence the separate catch there.
struct Failure {
  std::string text;
};

// The name goes into mimeapps.list as a list item: a newline or ';' from the file name would break
// that file for every application, so only the characters of a desktop file id stay.
std::string entry_name(const SchemeRegistration& r) {
  // Only the last path component counts: "/opt/My App" gives "My_App-handler.desktop". The loop
  // works on bytes, so a letter of two UTF-8 bytes becomes two underscores.
  std::string name = fs::path(r.executable).filename().string();
  for (char& c : name) {
    if (!g_ascii_isalnum(c) && c != '-' && c != '_' && c != '.') c = '_';
  }
  return name + "-handler.desktop";
}

// The string escapes of the desktop entry format, applied on top of the Exec quoting.
std::string escape_string_value(const std::string& value) {
  // A path /a\b leaves desktop_exec_value with two backslashes and this function with four; a
  // reader undoes the two layers in turn.
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void write_atomic(const fs::path& target, const std::string& data) {
  if (auto failure = shell::replace_file(target, data, 0644))
    throw Failure{"failed to write " + target.string() + ": " + std::strerror(failure->error)};
}

// This text is put together by hand, so Exec has to be escaped here. NoDisplay keeps the entry out
// of the menus while it still handles links.
std::string template_text(const std::string& exec) {
  return std::string("[Desktop Entry]\n") + "Type=Application\n" + "Name=" + config::kProductName + "\n" +
         "Exec=" + escape_string_value(exec) + "\n" + "Icon=" + kIconName + "\n" + "Terminal=false\n" +
         "MimeType=" + kMimeType + "\n" + "NoDisplay=true\n";
}

// A missing key and an empty one both come back as "". GLib has already undone the string escapes
// in the value.
std::string get_string(GKeyFile* file, const char* key) {
  gchar* value = g_key_file_get_string(file, kGroup, key, nullptr);
  std::string out = value ? value : "";
  g_free(value);
  return out;
}

// Compares whole items, so "x-scheme-handler/quorva-dev" does not count as the shorter type. For
// "a;b" the items start at 0 and 2, then start becomes 4, past the size of 3, and the loop ends.
bool lists_type(const std::string& value, const std::string& type) {
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(';', start);
    if (end == std::string::npos) end = value.size();
    if (value.compare(start, end - start, type) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Changes just the keys that need it and keeps comments and translations, so a user's own edits to
// the entry survive. A file that cannot be parsed is reported, not overwritten.
void update_entry(const fs::path& file, const std::string& exec) {
  GKeyFile* keys = g_key_file_new();
  GError* error = nullptr;
  if (!g_key_file_load_from_file(
          keys, file.c_str(),
          static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), &error)) {
    std::string text = "failed to read " + file.string() + ": " + error->message;
    g_error_free(error);
    g_key_file_free(keys);
    throw Failure{text};
  }
  bool changed = false;
  std::string mime = get_string(keys, "MimeType");
  if (!lists_type(mime, kMimeType)) {
    // The type goes in front of the existing list; with no list the value is the type and a
    // closing ';'.
    g_key_file_set_string(keys, kGroup, "MimeType", (std::string(kMimeType) + ";" + mime).c_str());
    changed = true;
  }
  // Both sides are in unescaped form. g_key_file_set_string adds the escapes itself, so running
  // `exec` through escape_string_value here would double them.
  if (get_string(keys, "Exec") != exec) {
    g_key_file_set_string(keys, kGroup, "Exec", exec.c_str());
    changed = true;
  }
  // Filled in only when absent or empty: another icon is left alone, whereas Exec must follow the
  // program's current path.
  if (get_string(keys, "Icon").empty()) {
    g_key_file_set_string(keys, kGroup, "Icon", kIconName);
    changed = true;
  }
  if (changed) {
    gsize len = 0;
    gchar* data = g_key_file_to_data(keys, &len, nullptr);
    // Copied so that the GLib memory can be released before write_atomic, which may throw.
    std::string text(data, len);
    g_free(data);
    g_key_file_free(keys);
    write_atomic(file, text);
    return;
  }
  g_key_file_free(keys);
}

// Runs a program found through PATH and returns its standard output. Nothing comes back when
// g_spawn_sync fails, as for a program that is not installed. The exit status is not requested, so
// a program that ran and failed yields whatever it printed.
std::optional<std::string> capture(const std::vector<std::string>& argv) {
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  gchar* out = nullptr;
  if (!g_spawn_sync(nullptr, cargv.data(), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                    nullptr, &out, nullptr, nullptr, nullptr)) {
    return std::nullopt;
  }
  std::string text = out ? out : "";
  g_free(out);
  return text;
}

}  // namespace

std::string desktop_exec_value(const std::string& program) {
  // Quotes only a path that holds a reserved character: xdg-open's generic mode (no named desktop)
  // takes the quotes of a quoted plain path as part of the command. '[' and '%' are quoted too
  // (the rules allow it): that mode globs the unquoted path and keeps "%%", so it would run another
  // program ("q[1]" matching q1, "100%%"); with the quotes it runs nothing.
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#`()[%";
  const bool quote = program.find_first_of(kReserved) != std::string::npos;
  // "/opt/q" becomes /opt/q %u, while "/opt/my app/q" becomes "/opt/my app/q" %u with the quotes
  // in the value. The %u stays outside them, as field codes must not stand inside a quoted
  // argument.
  std::string out = quote ? "\"" : "";
  for (char c : program) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
      out += '\\';
      out += c;
    } else if (c == '%') {
      // A single '%' would start a field code. As '%' is also in kReserved, the doubled form
      // appears only within quotes.
      out += "%%";
    } else {
      out += c;
    }
  }
  return out + (quote ? "\" %u" : " %u");
}

std::optional<std::string> register_url_scheme(const SchemeRegistration& r) {
  try {
    if (r.executable.empty()) throw Failure{"the executable's path is unknown"};
    const std::string name = entry_name(r);
    // Inside an AppImage the executable lies on a mount that goes away when the program ends, so
    // the entry must start the AppImage file. The entry's name still comes from the executable.
    const std::string exec = desktop_exec_value(r.appimage.empty() ? r.executable : r.appimage);
    if (r.data_home.empty()) throw Failure{"no user data folder"};
    const fs::path folder = r.data_home / "applications";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw Failure{"failed to create " + folder.string() + ": " + ec.message()};
    const fs::path file = folder / name;
    if (!fs::exists(file, ec)) {
      write_atomic(file, template_text(exec));
    } else {
      update_entry(file, exec);
    }
    // The entry must be in the folder before these run: the first rebuilds that folder's MIME
    // cache, the second makes the entry the default by its file name, not its path.
    shell::run_and_wait({"update-desktop-database", folder.string()});
    shell::run_and_wait({"xdg-mime", "default", name, kMimeType});
  } catch (const Failure& f) {
    return f.text;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

bool url_scheme_registered(const SchemeRegistration& r) {
  auto answer = capture({"xdg-mime", "query", "default", kMimeType});
  if (!answer) return false;
  std::string text = *answer;
  while (!text.empty() && g_ascii_isspace(text.back())) text.pop_back();
  // The output's trailing newline has been trimmed by now. Without the first test an unknown
  // executable would be compared as "-handler.desktop".
  return !r.executable.empty() && text == entry_name(r);
}

SchemeRegistration current_registration(const shell::Host& host) {
  SchemeRegistration r;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read the path stays empty, which register_url_scheme reports as a
  // failure and url_scheme_registered answers with false.
  if (!ec) r.executable = exe.string();
  if (auto appimage = shell::running_appimage()) r.appimage = appimage->string();
  r.data_home = host.paths.data_home;
  return r;
}

void install_scheme_registration(shell::Host& host) {
  // The registration is worked out anew at each call, not stored. Both functions hold a reference
  // to `host`, which must outlive them.
  shell::set_scheme_registration(
      [&host](const std::string&) { return register_url_scheme(current_registration(host)); },
      [&host](const std::string&) { return url_scheme_registered(current_registration(host)); });
}

void app_setup(shell::Host& host) {
  // A failure ends up in the log only, so setup goes on without the link handler.
  if (auto failure = register_url_scheme(current_registration(host))) {
    log::warn("deep_link.register failed: " + *failure);
  }
}

}  // namespace quorva::core
