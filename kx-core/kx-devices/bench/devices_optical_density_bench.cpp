// The optical-density probe's hot paths. Targets on one core: one refit of a channel with five
// usable points (both curves) under 1 µs; one simulation tick of a full list of 254 simulated
// 3-channel probes, recording on, through update_and_record, under 1 ms (the tick period is
// 100 ms).

#include <benchmark/benchmark.h>

#include <chrono>

#include "kx-core/kx-devices/src/lib/factory.h"
#include "kx-core/kx-devices/src/optical_density/types/kestrix/calibration.h"
#include "kx-core/kx-events/events/messages.h"

namespace {

namespace config = kx_devices::optical_density::types::kestrix::config;

void FitFivePoints(benchmark::State& state) {
  config::KestrixConfig channel;
  channel.points = {{{1000.0f, 0.1f, 0.5f},
                     {2000.0f, 0.21f, 1.1f},
                     {3000.0f, 0.29f, 1.4f},
                     {4000.0f, 0.42f, 2.2f},
                     {5000.0f, 0.5f, 2.4f}}};
  for (auto _ : state) {
    config::fit_polynomials(channel);
    benchmark::DoNotOptimize(channel);
  }
}
BENCHMARK(FitFivePoints)->Unit(benchmark::kNanosecond);

void TickFullList(benchmark::State& state) {
  kx_types::device::DeviceList devices;
  kx_events::events::messages::AddDeviceMessage message;
  message.mapping = {common::device::kinds::Type::OpticalDensity, 3, 0};
  message.defaults.record = true;
  for (unsigned id = 1; id <= 254; ++id) {
    auto made = kx_devices::create_device(message);
    (void)devices.add_device({message.user_id, static_cast<std::uint8_t>(id), std::nullopt, std::nullopt},
                             std::move(*made));
  }
  const auto ids = devices.ids();
  std::size_t published = 0;
  const kx_types::recordable::RecordablePublisher publish =
      [&published](kx_types::recordable::DeviceRecordableUpdate) -> std::expected<void, std::string> {
    ++published;
    return {};
  };
  auto at = std::chrono::steady_clock::time_point{};
  std::int64_t now = 1'700'000'000'000;
  for (auto _ : state) {
    at += std::chrono::milliseconds(100);
    now += 100;
    const common::interface::InterfaceMessage tick{common::interface::InterfaceMessage::Sim{at}};
    for (std::uint8_t id : ids) {
      auto device = devices.get_mut(id);
      auto outcome = (*device)->device->update_and_record(tick, now, publish);
      benchmark::DoNotOptimize(outcome);
    }
  }
  state.counters["published"] = static_cast<double>(published);
}
BENCHMARK(TickFullList)->Unit(benchmark::kMillisecond);

}  // namespace
