// Splitting a filtration controller's status report, every entry present, into its six child
// frames. Target on one core: at least 100,000 controller frames per second (a CAN bus carries
// at most about 8,000).

#include <benchmark/benchmark.h>

#include "kx-core/kx-devices/src/virtual_device/device.h"
#include "kx-core/kx-events/events/messages.h"
#include "kx-core/kx-protocol/command/ids.h"
#include "kx-core/kx-protocol/command/types/systems/tff.h"
#include "kx-core/kx-protocol/encoding/payload.h"

namespace {

namespace tff = kx_protocol::command::types::systems::tff;

// The device and frame are built once, outside the timed loop, so only device.update on the same
// status frame is measured and each iteration counts as one controller frame in the
// items-per-second rate.
void SplitStatusReport(benchmark::State& state) {
  kx_events::events::messages::AddDeviceMessage message;
  message.mapping = {common::device::kinds::Type::VirtualDevice, 0, 0};
  message.interface = common::interface::Interface::Can;
  auto device = kx_devices::virtual_device::make(message);
  // The device id is set to 10, the same id the report is encoded for and the wire message is
  // addressed to.
  device.base_.device_id = 10;

  // Every entry of the report is filled (three pumps, three pressures, three balances and the
  // pinch valve position), so the split has a value to produce for every child.
  tff::status::Commands report;
  report.pumps = {kx_protocol::command::pump::status::Command{12.5, 30.0f, 1},
                  kx_protocol::command::pump::status::Command{0.25, 4.5f, 2},
                  kx_protocol::command::pump::status::Command{3.0, 0.0f, 0}};
  report.pressures = {kx_protocol::command::Reading{1.5f, std::uint8_t{1}}, kx_protocol::command::Reading{2.5f, std::uint8_t{1}},
                      kx_protocol::command::Reading{3.5f, std::uint8_t{1}}};
  report.balances = {kx_protocol::command::Reading{250.5f, std::uint8_t{0}},
                     kx_protocol::command::Reading{12.25f, std::uint8_t{0}},
                     kx_protocol::command::Reading{0.5f, std::uint8_t{3}}};
  report.pinch_valve_position = 0.25f;
  auto encoded = kx_protocol::encoding::encode_frame(report, 10, kx_protocol::command::id::STATUS);
  // An encoding failure skips the whole benchmark before any timing starts.
  if (!encoded) {
    state.SkipWithError("the report did not encode");
    return;
  }
  common::interface::Message wire;
  wire.device_id = 10;
  wire.data = std::move(*encoded);
  const common::interface::InterfaceMessage frame{common::interface::InterfaceMessage::Can{std::move(wire)}};

  std::size_t frames = 0;
  for (auto _ : state) {
    auto outcome = device.update(frame);
    // A failed update, or an outcome without messages, marks the run as errored and leaves the
    // loop, so a broken split never reports a rate.
    if (!outcome || !outcome->messages) {
      state.SkipWithError("the report did not split");
      break;
    }
    // Overwritten each iteration, so the counter shows the child count of the last iteration.
    frames = outcome->messages->size();
    benchmark::DoNotOptimize(outcome);
  }
  state.counters["child_frames"] = static_cast<double>(frames);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(SplitStatusReport);

}  // namespace
