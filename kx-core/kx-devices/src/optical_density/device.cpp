#include "kx-core/kx-devices/src/optical_density/device.h"

#include "kx-core/kx-devices/src/lib/accessor_kinds.h"
#include "kx-core/kx-devices/src/lib/channelled_impl.h"
#include "kx-core/kx-devices/src/optical_density/action.h"
#include "kx-core/kx-devices/src/optical_density/sim_values.h"
#include "kx-core/kx-devices/src/optical_density/types/kestrix/calibration.h"
#include "kx-core/kx-devices/src/optical_density/types/kestrix/kestrix.h"
#include "kx-core/kx-devices/src/optical_density/types/sim/sim.h"

template class kx_devices::Channelled<kx_devices::optical_density::Traits>;

namespace kx_devices::optical_density {

Traits::Stream::value_type Traits::record(Recordable& recorded, const Live& live, std::int64_t now) {
  using kx_types::recordable::record_value;
  Stream::value_type channel;
  channel.od = record_value(recorded.od, live.od, now);
  channel.t = record_value(recorded.transmitted, live.transmitted, now);
  channel.n = record_value(recorded.ninety_deg, live.ninety_deg, now);
  channel.m = record_value(recorded.mcfarland, live.mcfarland, now);
  return channel;
}

OpticalDensityProbe OpticalDensityProbe::make(std::size_t channels, common::interface::Interface interface,
                                              bool sub_kind) {
  OpticalDensityProbe probe;
  if (interface == common::interface::Interface::Sim) {
    probe.start(channels, Sim{});
    for (auto& live : probe.inner.live) start_readings(live);
  } else if (!sub_kind) {
    probe.start(channels, types::kestrix::config::new_kestrix(ProtocolVersion::V1, channels));
    probe.inner.base.interface = interface;
  } else {
    probe.start(channels, Sim{});
  }
  return probe;
}

kx_types::device::Result<kx_types::device::ActionResponse> OpticalDensityProbe::handle_action(
    const nlohmann::json& json, std::uint8_t) {
  auto read = action::from_json(*this, json);
  if (!read) return std::unexpected(std::move(read.error()));
  if (const auto* record = std::get_if<action::UpdateRecord>(&read->value)) {
    if (record->record) update_recordable(*record->record);
    return kx_types::device::ActionResponse{std::nullopt, true};
  }
  if (is_sim()) return types::sim::handle_action(*this, std::move(*read));
  return types::kestrix::handle_action(*this, std::move(*read), json);
}

kx_types::device::Result<kx_types::device::UpdateResponse> OpticalDensityProbe::update(
    const common::interface::InterfaceMessage& message) {
  if (is_sim()) return types::sim::update(*this, message);
  return types::kestrix::update(*this, message);
}

std::optional<nlohmann::json> OpticalDensityProbe::get_sim_params() const {
  if (!is_sim()) return std::nullopt;
  return simulated::sim_params(inner, "Probe ", sim_params_order);
}

std::optional<nlohmann::json> OpticalDensityProbe::set_sim_params(std::vector<kx_types::device::SimParam> params) {
  if (is_sim()) simulated::set_sim_params(inner, params, sim_params_order);
  return std::nullopt;
}

std::optional<double> OpticalDensityProbe::get_live(const kx_types::device::accessor::Accessor& accessor,
                                                    std::size_t index) const {
  if (accessor.code != accessor_kind::optical_density || index >= inner.live.size()) return std::nullopt;
  const auto& live = inner.live[index];
  std::optional<float> value;
  switch (accessor.units.value_or(0)) {
    case 0: value = live.od; break;
    case 1: value = live.transmitted; break;
    case 2: value = live.ninety_deg; break;
    case 3: value = live.mcfarland; break;
    default: break;
  }
  if (!value) return std::nullopt;
  return static_cast<double>(*value);
}

}  // namespace kx_devices::optical_density
