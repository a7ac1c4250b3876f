// One simulation tick of a full device list: 254 simulated balances of one user recording every
// tick, with their DeviceRecordableUpdated events taken off the bus and stored as the dispatcher
// stores them.

#include <chrono>
#include <memory>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include "kx-bg/src/device_hal/bus_events.h"
#include "kx-bg/src/device_hal/sim_tick.h"
#include "kx-bg/src/runtime/clock.h"
#include "kx-core/common/system/system_settings.h"

namespace {

using namespace std::chrono_literals;
namespace device_hal = kx_bg::device_hal;
using common::types::user::UserId;

void BM_SimulationTick254Devices(benchmark::State& bench) {
  boost::asio::io_context io;
  auto clock = std::make_shared<kx_bg::runtime::ManualClock>();
  auto state = kx_app_lib::state::AppState::with_settings(common::system::SystemSettings::defaults(), 4096);
  auto bus = state.channels();
  auto queue = *kx_bg::runtime::queue::open<device_hal::GlobalEvent>(io.get_executor(), 1024);
  const device_hal::Context context{state, bus.sender, queue.first, clock, io.get_executor()};
  const auto setup = state.setup(UserId::user(1));
  for (int i = 0; i < 254; ++i) {
    if (!setup.add_sim_device("balance", UserId::user(1), true)) {
      bench.SkipWithError("could not add a simulated balance");
      return;
    }
  }
  const auto store = state.get_stored_device_params(UserId::user(1));
  std::size_t events = 0;
  device_hal::SimFailureLog failures;
  for (auto _ : bench) {
    clock->advance(100ms);
    device_hal::simulation_tick(context, failures);
    for (;;) {
      auto received = bus.try_receive();
      if (!received) break;
      if (const auto* update = (*received)->get_if<device_hal::GlobalEvent::DeviceRecordableUpdated>()) {
        device_hal::store_device_values(store, update->message);
        ++events;
      }
    }
    // The background worker empties the store every 2 s; a benchmark run must not grow it.
    store.clear();
  }
  bench.counters["events_per_tick"] = benchmark::Counter(static_cast<double>(events) / bench.iterations());
}
BENCHMARK(BM_SimulationTick254Devices)->Unit(benchmark::kMicrosecond);

}  // namespace
