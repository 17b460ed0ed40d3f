// The setup step: registers the quorva URL scheme with the desktop.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shell/host.h"

namespace quorva::core {

struct SchemeRegistration {
  std::string executable;           // the running program's path
  std::string appimage;             // the AppImage file when the program runs from one
  std::filesystem::path data_home;  // XDG_DATA_HOME or ~/.local/share
};

// The Exec value for a program path, then " %u": quoted only where the desktop entry rules ask.
std::string desktop_exec_value(const std::string& program);

// Writes or updates "<executable name>-handler.desktop" (its name with only [A-Za-z0-9._-], others
// as "_") and runs the desktop tools.
// Answers the failure text, or nothing when the registration went through.
std::optional<std::string> register_url_scheme(const SchemeRegistration& registration);

// Whether the desktop's default handler of the scheme is this program's entry.
bool url_scheme_registered(const SchemeRegistration& registration);

// The registration of the running process.
SchemeRegistration current_registration(const shell::Host& host);

// Lets the deep-link service's register and is_registered commands reach the routines above.
void install_scheme_registration(shell::Host& host);

// Runs once on the main thread when the application is set up; never fatal.
void app_setup(shell::Host& host);

}  // namespace quorva::core
