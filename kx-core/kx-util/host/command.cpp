#include "kx-core/kx-util/host/command.h"

namespace kx_util::host {

std::string describe(const Command& command) {
  std::string text = command.program;
  for (const auto& arg : command.args) {
    text.push_back(' ');
    text.append(arg);
  }
  return text;
}

}  // namespace kx_util::host
