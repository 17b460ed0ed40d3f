#include "core/single_instance.h"

namespace quorva::core {

void on_second_instance(shell::Host& host, const std::vector<std::string>&, const std::string&) {
  if (host.present_window) host.present_window();
}

}  // namespace quorva::core
