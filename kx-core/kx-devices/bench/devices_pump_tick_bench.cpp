// One simulation tick of a full list of simulated 6-channel peristaltic pumps, every channel
// running and every value recording, through update_and_record with a publisher that only
// counts. Target on one core: the whole list in under 1 ms (the tick period is 100 ms).

#include <benchmark/benchmark.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "kx-core/kx-devices/src/lib/factory.h"
#include "kx-core/kx-devices/src/lib/routing.h"
#include "kx-core/kx-events/events/messages.h"

namespace {

kx_types::device::DeviceList running_list() {
  kx_types::device::DeviceList devices;
  kx_events::events::messages::AddDeviceMessage message;
  message.user_id = common::types::user::UserId::user(1);
  message.mapping = {common::device::kinds::Type::PeristalticPump, 6, 2};
  message.defaults.record = true;
  const auto start = nlohmann::json::parse(R"({"commands":[[0,1,3,30,null,null],[0,2,3,1,null,null],[0,1,1,500,null,null],
      [0,1,3,2.5,null,null],[0,2,4,60,null,null],[0,1,3,12,null,null]]})");
  for (unsigned id = 1; id <= 254; ++id) {
    auto made = kx_devices::create_device(message);
    (void)devices.add_device({message.user_id, static_cast<std::uint8_t>(id), std::nullopt, std::nullopt},
                             std::move(*made));
    nlohmann::json action = {{"device_id", id}, {"action", 3}, {"command", start}};
    (void)kx_devices::json_to_interface_message(action, devices);
  }
  return devices;
}

void TickRunningPumps(benchmark::State& state) {
  auto devices = running_list();
  const auto ids = devices.ids();
  std::size_t published = 0;
  kx_types::recordable::RecordablePublisher publish = [&](kx_types::recordable::DeviceRecordableUpdate) {
    ++published;
    return std::expected<void, std::string>{};
  };
  auto at = std::chrono::steady_clock::now();
  std::int64_t now = 1'700'000'000'000;
  for (auto _ : state) {
    at += std::chrono::milliseconds(100);
    now += 100;
    const common::interface::InterfaceMessage tick{common::interface::InterfaceMessage::Sim{at}};
    for (auto id : ids) {
      auto device = devices.get_mut(id);
      auto outcome = (*device)->device->update_and_record(tick, now, publish);
      benchmark::DoNotOptimize(outcome);
    }
  }
  state.counters["published_per_tick"] = static_cast<double>(published) / static_cast<double>(state.iterations());
}
BENCHMARK(TickRunningPumps)->Unit(benchmark::kMicrosecond);

}  // namespace
