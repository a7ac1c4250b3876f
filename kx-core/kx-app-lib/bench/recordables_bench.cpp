// The recordable buffers under the sizes they reach: the default stored-parameters answer (the
// newest 50,000 entries of each of two 1,000,000-entry buffers, built as a JSON value, both read
// locks held meanwhile), and the 30 s trim of 1,000,000 entries off a 10,000,000-entry buffer
// (its write lock held meanwhile).
//
//   taskset -c 2 build/release/kx-core/kx-app-lib/kx_app_lib_bench_recordables_bench

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "kx-core/kx-app-lib/db/recordable/query.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-app-lib/state/recordable/user_recordable_state.h"

namespace {

using common::types::user::UserId;
using kx_app_lib::state::recordable::Entry;

// Entries as the background worker appends them: a device value or a named user value, a
// millisecond time stamp and a number.
std::vector<Entry> entries(std::size_t count, bool device) {
  std::vector<Entry> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(Entry{device ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(i % 8 + 1)) : std::nullopt,
                        device ? "g0" : "setpoint", 1'760'000'000'000 + static_cast<std::int64_t>(i) * 2000,
                        nlohmann::json(static_cast<double>(i) * 0.25)});
  }
  return out;
}

void BM_DefaultStoredParamsAnswer(benchmark::State& state) {
  auto app = kx_app_lib::state::AppState::with_settings(common::system::SystemSettings::defaults(), 16);
  const auto user = UserId::user(1);
  app.user_recordables(user).insert(entries(1'000'000, true), entries(1'000'000, false));
  const kx_app_lib::web::params::GetUserParamsFromDbRequestPayload request{{}, "bench"};
  for (auto _ : state) {
    auto answer = kx_app_lib::db::recordable::get_in_memory_recordables_from_request(user, app, request);
    benchmark::DoNotOptimize(answer);
  }
}
// At least 2 s, so the figure is the steady state and not the first run's heap growth.
BENCHMARK(BM_DefaultStoredParamsAnswer)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_TrimMillionOffTenMillion(benchmark::State& state) {
  const kx_app_lib::state::recordable::UserRecordableState buffers;
  const auto filled = entries(10'000'000, true);
  for (auto _ : state) {
    state.PauseTiming();
    buffers.limit_device(0);
    buffers.insert(filled, {});
    state.ResumeTiming();
    benchmark::DoNotOptimize(buffers.limit_device(9'000'000));
  }
}
BENCHMARK(BM_TrimMillionOffTenMillion)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
