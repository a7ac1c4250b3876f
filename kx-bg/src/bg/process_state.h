#pragma once

// One process's state as the process table shows it (/proc/<pid>/stat), read afresh on every
// call. A zombie or a process that has gone counts as ended for the recipe monitor; reaping the
// child is the recipe's own watcher's task, never the monitor's.

#include <sys/types.h>

#include <cstdint>
#include <string_view>

namespace kx_bg::bg {

enum class ProcessState : std::uint8_t {
  Missing,  // no such process (never was, or reaped)
  Stopped,  // by a stop signal
  Zombie,
  Dead,
  Other,  // running, sleeping, waiting on the disk, ...
};

// The state letter of a stat line (the field after the name, which may itself hold ") ").
ProcessState state_from_stat_line(std::string_view line);

ProcessState read_process_state(pid_t pid);

// Alive: neither missing, a zombie nor dead.
constexpr bool is_alive(ProcessState state) {
  return state != ProcessState::Missing && state != ProcessState::Zombie && state != ProcessState::Dead;
}

}  // namespace kx_bg::bg
