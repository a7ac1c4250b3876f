// The memory of one user's recordable buffer at the default limit of 1,000,000 entries, filled
// as the background worker fills it (one batch per 2 s tick), then kept at the limit by the 30 s
// trim while appends go on. Reports the resident bytes per stored entry and the process's peak
// resident size, so the figure includes the allocator's overhead and any growth that briefly
// holds two copies of the list.
//
// Run it alone, so that the peak is this benchmark's:
//   taskset -c 2 build/rel/kx-core/kx-app-lib/kx_app_lib_bench_recordables_memory_bench

#include <malloc.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kx-core/kx-app-lib/state/recordable/user_recordable_state.h"

namespace {

using kx_app_lib::state::recordable::Entry;

constexpr std::size_t kLimit = 1'000'000;
// 254 balances with two recorded values each, appended every 2 s.
constexpr std::size_t kBatch = 508;

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
double status_kb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
  }
  return 0;
}

std::vector<Entry> batch(std::size_t first) {
  std::vector<Entry> out;
  out.reserve(kBatch);
  for (std::size_t i = first; i < first + kBatch; ++i) {
    out.push_back(Entry{static_cast<std::uint8_t>(i % 254 + 1), i % 2 ? "g0" : "flow",
                        1'760'000'000'000 + static_cast<std::int64_t>(i / kBatch) * 2000,
                        nlohmann::json(static_cast<double>(i) * 0.25)});
  }
  return out;
}

void BM_MillionEntriesOfOneUser(benchmark::State& state) {
  for (auto _ : state) {
    malloc_trim(0);
    const double rss_before = status_kb("VmRSS");
    const kx_app_lib::state::recordable::UserRecordableState buffers;
    std::size_t appended = 0;
    while (appended < kLimit) {
      buffers.insert(batch(appended), {});
      appended += kBatch;
    }
    buffers.limit_device(kLimit);
    const double rss_full = status_kb("VmRSS");
    // Ten more minutes at the limit: 300 ticks, a trim after every 15.
    for (int tick = 1; tick <= 300; ++tick) {
      buffers.insert(batch(appended), {});
      appended += kBatch;
      if (tick % 15 == 0) buffers.limit_device(kLimit);
    }
    buffers.limit_device(kLimit);
    const double rss_steady = status_kb("VmRSS");
    state.counters["bytes_per_entry"] = (rss_full - rss_before) * 1024.0 / static_cast<double>(kLimit);
    state.counters["bytes_per_entry_steady"] = (rss_steady - rss_before) * 1024.0 / static_cast<double>(kLimit);
    state.counters["peak_rss_MB"] = status_kb("VmHWM") / 1024.0;
    state.counters["rss_before_MB"] = rss_before / 1024.0;
    state.counters["entries"] = static_cast<double>(buffers.device()->size());
  }
}
BENCHMARK(BM_MillionEntriesOfOneUser)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
