// The deep-link service's state shared with native/core: the current links and the scheme
// registration routine.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/host.h"

namespace quorva::shell {

// The links the application was started with, then the latest one a second start brought.
void set_current_deep_links(std::vector<std::string> urls);

// Registers the scheme with the desktop; answers the failure text, or nothing on success.
using SchemeRegistrar = std::function<std::optional<std::string>(const std::string& scheme)>;
// Whether the desktop hands the scheme to this program.
using SchemeQuery = std::function<bool(const std::string& scheme)>;
void set_scheme_registration(SchemeRegistrar registrar, SchemeQuery query);

// The normalised link texts among these arguments that begin with "quorva://".
std::vector<std::string> deep_links_in(const std::vector<std::string>& args);

}  // namespace quorva::shell
