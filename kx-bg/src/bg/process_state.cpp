#include "kx-bg/src/bg/process_state.h"

#include <fstream>
#include <iterator>
#include <string>

namespace kx_bg::bg {

ProcessState state_from_stat_line(std::string_view line) {
  const auto close = line.rfind(')');
  if (close == std::string_view::npos || close + 2 >= line.size()) return ProcessState::Missing;
  switch (line[close + 2]) {
    case 'T':
      return ProcessState::Stopped;
    case 'Z':
      return ProcessState::Zombie;
    case 'X':
    case 'x':
      return ProcessState::Dead;
    default:
      return ProcessState::Other;
  }
}

ProcessState read_process_state(pid_t pid) {
  if (pid <= 0) return ProcessState::Missing;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return ProcessState::Missing;
  const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  return state_from_stat_line(line);
}

}  // namespace kx_bg::bg
