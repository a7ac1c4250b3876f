// Routing SetPosition actions to a full list of simulated 4-channel solenoid valves, and writing
// that list as text. Targets on one core: at least 100,000 routed actions per second; the whole
// list written in under 5 ms.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "kx-core/kx-devices/src/lib/factory.h"
#include "kx-core/kx-devices/src/lib/routing.h"
#include "kx-core/kx-events/events/messages.h"

namespace {

kx_types::device::DeviceList full_list() {
  kx_types::device::DeviceList devices;
  kx_events::events::messages::AddDeviceMessage message;
  message.mapping = {common::device::kinds::Type::SolenoidValve, 4, 0};
  message.defaults.record = true;
  for (unsigned id = 1; id <= 254; ++id) {
    auto made = kx_devices::create_device(message);
    (void)devices.add_device({message.user_id, static_cast<std::uint8_t>(id), std::nullopt, std::nullopt},
                             std::move(*made));
  }
  return devices;
}

void RouteSetPosition(benchmark::State& state) {
  auto devices = full_list();
  std::vector<nlohmann::json> actions;
  for (unsigned id = 1; id <= 254; ++id) {
    actions.push_back(nlohmann::json::parse(
        R"({"device_id":)" + std::to_string(id) + R"(,"action":6,"command":{"commands":[1,null,)" +
        std::to_string(id % 256) + ",0]}}"));
  }
  std::size_t next = 0;
  for (auto _ : state) {
    auto routed = kx_devices::json_to_interface_message(actions[next], devices);
    benchmark::DoNotOptimize(routed);
    next = next + 1 == actions.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(RouteSetPosition);

void WriteListAsText(benchmark::State& state) {
  auto devices = full_list();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = devices.to_text();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(WriteListAsText)->Unit(benchmark::kMillisecond);

}  // namespace
