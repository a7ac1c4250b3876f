/*
 * Compiles the channelled-device code for the solenoid valve and gives it the operations of a
 * purely simulated device. Actions are parsed from JSON with the valve at hand and then applied by
 * the simulated handler. Interface messages are answered with an empty response and change
 * nothing.
 */
#include "kx-core/kx-devices/src/valve/solenoid/device.h"

#include "kx-core/kx-devices/src/lib/channelled_impl.h"
#include "kx-core/kx-devices/src/valve/solenoid/action.h"
#include "kx-core/kx-devices/src/valve/solenoid/types/sim/handle_action.h"

template class kx_devices::Channelled<kx_devices::valve::solenoid::Traits>;

namespace kx_devices::valve::solenoid {

Traits::Stream::value_type Traits::record(Recordable& recorded, const Live& live, std::int64_t now) {
  Stream::value_type channel;
  channel.value = kx_types::recordable::record_value(recorded.position, live.position, now);
  return channel;
}

SolenoidValve SolenoidValve::make(std::size_t channels, common::interface::Interface) {
  SolenoidValve valve;
  // The interface argument is never read, so the configuration is always Sim.
  valve.start(channels, Sim{});
  return valve;
}

kx_types::device::Result<kx_types::device::ActionResponse> SolenoidValve::handle_action(const nlohmann::json& action,
                                                                                        std::uint8_t) {
  auto read = action::from_json(*this, action);
  if (!read) return std::unexpected(std::move(read.error()));
  return types::sim::handle_action(*this, std::move(*read));
}

kx_types::device::Result<kx_types::device::UpdateResponse> SolenoidValve::update(const common::interface::InterfaceMessage&) {
  // A default response: incoming messages never alter the valve.
  return kx_types::device::UpdateResponse{};
}

}  // namespace kx_devices::valve::solenoid
