#include "kx-bg/src/bg/process_state.h"

#include <fstream>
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
  // getline, not a stream buffer iterator: a process that ends between the open and the read
  // fails the read with ESRCH, which the iterator would throw and getline turns into an empty line.
  std::string line;
  std::getline(stat, line);
  return state_from_stat_line(line);
}

}  // namespace kx_bg::bg
