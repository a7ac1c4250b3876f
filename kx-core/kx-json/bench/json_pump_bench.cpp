// Reading and writing a typical device record: a 6-channel peristaltic pump object with its base,
// live, static, recordable and configuration parts.

#include <benchmark/benchmark.h>

#include "kx-core/kx-json/bench/pump_record.h"

namespace {

using namespace pump_bench;

// The pump is built once outside the timed loop, so only the writing is measured.
void WritePumpText(benchmark::State& state) {
  const Pump pump = make_pump();
  for (auto _ : state) {
    auto text = kx_json::to_tagged_text("peristaltic_pump", pump);
    benchmark::DoNotOptimize(text);
  }
  // One pump per iteration, so the items-per-second figure counts pumps.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(WritePumpText);

// The text is made once before timing, and the "bytes" counter reports its size. A failed read
// ends the benchmark with the error text instead of timing the error path.
void ReadPumpText(benchmark::State& state) {
  const std::string text = kx_json::to_tagged_text("peristaltic_pump", make_pump());
  state.counters["bytes"] = static_cast<double>(text.size());
  for (auto _ : state) {
    auto pump = kx_json::from_text<Pump>(text);
    if (!pump) state.SkipWithError(pump.error().text().c_str());
    benchmark::DoNotOptimize(pump);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ReadPumpText);

// The same record written as a sorted value tree instead of text.
void WritePumpValue(benchmark::State& state) {
  const Pump pump = make_pump();
  for (auto _ : state) {
    auto value = kx_json::to_sorted_value(pump);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(WritePumpValue);

// Reads back from a value tree made once by to_sorted_value, so only the reading is timed.
void ReadPumpValue(benchmark::State& state) {
  const nlohmann::json value = kx_json::to_sorted_value(make_pump());
  for (auto _ : state) {
    auto pump = kx_json::from_value<Pump>(value);
    if (!pump) state.SkipWithError(pump.error().text().c_str());
    benchmark::DoNotOptimize(pump);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ReadPumpValue);

}  // namespace
