#include "kx-core/kx-devices/src/valve/pinch/device.h"

#include "kx-core/kx-devices/src/lib/accessor_kinds.h"
#include "kx-core/kx-devices/src/lib/channelled_impl.h"
#include "kx-core/kx-devices/src/valve/pinch/action.h"
#include "kx-core/kx-devices/src/valve/pinch/types/kestrix/kestrix.h"
#include "kx-core/kx-devices/src/valve/pinch/types/sim/sim.h"

template class kx_devices::Channelled<kx_devices::valve::pinch::Traits>;

namespace kx_devices::valve::pinch {

Traits::Stream::value_type Traits::record(Recordable& recorded, const Live& live, std::int64_t now) {
  Stream::value_type channel;
  channel.value = kx_types::recordable::record_value(recorded.position, live.position, now);
  return channel;
}

PinchValve PinchValve::make(std::size_t channels, common::interface::Interface interface, bool sub_kind) {
  PinchValve valve;
  if (interface == common::interface::Interface::Sim) {
    valve.start(channels, Sim{});
    for (auto& live : valve.inner.live) live.position = 1.0f;
    return valve;
  }
  if (!sub_kind) {
    using types::kestrix::config::KestrixConfig;
    valve.start(channels, types::kestrix::config::Config{FieldConfig<std::vector<KestrixConfig>>{
                              ProtocolVersion::V1, std::vector<KestrixConfig>(channels)}});
    valve.inner.base.interface = interface;
  } else {
    valve.start(channels, Sim{});
  }
  for (auto& live : valve.inner.live) live.position = 0.0f;
  return valve;
}

kx_types::device::Result<kx_types::device::ActionResponse> PinchValve::handle_action(const nlohmann::json& json,
                                                                                     std::uint8_t) {
  auto read = action::from_json(*this, json);
  if (!read) return std::unexpected(std::move(read.error()));
  if (const auto* record = std::get_if<action::UpdateRecord>(&read->value)) {
    if (record->record) update_recordable(*record->record);
    return kx_types::device::ActionResponse{std::nullopt, true};
  }
  if (is_sim()) return types::sim::handle_action(*this, std::move(*read));
  return types::kestrix::handle_action(*this, std::move(*read));
}

kx_types::device::Result<kx_types::device::UpdateResponse> PinchValve::update(
    const common::interface::InterfaceMessage& message) {
  if (is_sim()) return kx_types::device::UpdateResponse{};
  return types::kestrix::update(*this, message);
}

std::optional<double> PinchValve::get_live(const kx_types::device::accessor::Accessor& accessor,
                                           std::size_t index) const {
  if (accessor.code != accessor_kind::pinch_valve_position || index >= inner.live.size()) return std::nullopt;
  return static_cast<double>(inner.live[index].position);
}

}  // namespace kx_devices::valve::pinch
