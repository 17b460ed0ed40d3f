// The window's default icon: the brand mark drawn into raw RGBA pixels, so the window needs no
// icon file or theme.
#pragma once

#include <cstdint>
#include <vector>

namespace quorva::shell::webview {

/** size × size pixels, four bytes each (straight alpha), rows top to bottom. */
std::vector<std::uint8_t> app_icon_rgba(int size);

}  // namespace quorva::shell::webview
