#include "kx-ws/server/workers.h"

#include <sched.h>

#include <cerrno>
#include <memory>

namespace kx_ws::server {

namespace {

struct CpuSetFree {
  void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};

}  // namespace

std::size_t usable_cpu_count() {
  // The kernel refuses a mask smaller than its own CPU count (EINVAL): grow until it fits.
  for (std::size_t cpus = 1024; cpus <= 1024U * 64U; cpus *= 2) {
    const std::unique_ptr<cpu_set_t, CpuSetFree> set(CPU_ALLOC(cpus));
    if (!set) return 0;
    const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set.get());
    if (::sched_getaffinity(0, bytes, set.get()) == 0) {
      return static_cast<std::size_t>(CPU_COUNT_S(bytes, set.get()));
    }
    if (errno != EINVAL) return 0;
  }
  return 0;
}

std::size_t worker_count(std::size_t asked, std::size_t usable_cpus) {
  if (asked != 0) return asked;
  return usable_cpus == 0 ? 2 : usable_cpus;
}

}  // namespace kx_ws::server
