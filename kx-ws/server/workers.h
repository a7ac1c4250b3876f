#pragma once
// How many worker threads the WebSocket service runs when it is not told: one per CPU this
// process may run on. The host's processor count overstates it whenever the process is confined
// (a container's CPU set, taskset, a systemd CPUAffinity), and every extra worker is a thread that
// the pushes of a room wake for nothing.

#include <cstddef>

namespace kx_ws::server {

// The CPUs in the calling thread's affinity mask (which new threads inherit); 0 when it cannot be
// read.
std::size_t usable_cpu_count();

// `asked` when it is not 0; else one per usable CPU; 2 when that count is unknown (0).
std::size_t worker_count(std::size_t asked, std::size_t usable_cpus);

}  // namespace kx_ws::server
