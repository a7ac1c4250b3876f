/*
 * Builds the pressure transducer on the shared Channelled base and routes its work by
 * configuration. make chooses Sim or SciLog, handle_action and update pass to the sim or scilog
 * model by is_sim(), and sim parameters act only when simulated. Readings are kept in torr, and
 * get_live converts them into the accessor's unit.
 */
#include "kx-core/kx-devices/src/pressure/transducer/device.h"

#include "kx-core/kx-devices/src/pressure/transducer/action.h"
#include "kx-core/kx-devices/src/pressure/transducer/sim_values.h"
#include "kx-core/kx-devices/src/pressure/transducer/types/scilog/scilog.h"
#include "kx-core/kx-devices/src/pressure/transducer/types/sim/sim.h"
#include "kx-core/kx-devices/src/lib/accessor_kinds.h"
#include "kx-core/kx-devices/src/lib/channelled_impl.h"

// Compiled here once; other files see only the header's extern declaration.
template class kx_devices::Channelled<kx_devices::pressure::transducer::Traits>;

namespace kx_devices::pressure::transducer {

Traits::Stream::value_type Traits::record(Recordable& recorded, const Live& live, std::int64_t now) {
  Stream::value_type channel;
  channel.value = kx_types::recordable::record_value(recorded.value, live.value, now);
  return channel;
}

PressureTransducer PressureTransducer::make(std::size_t channels, common::interface::Interface interface, bool sub_kind) {
  PressureTransducer transducer;
  // Sim starts every channel at 0 torr. A board interface with sub_kind unset gets a V1 SciLog
  // configuration with one empty entry per channel and keeps the interface. Any other case starts
  // as Sim with no readings.
  if (interface == common::interface::Interface::Sim) {
    transducer.start(channels, Sim{});
    for (auto& live : transducer.inner.live) live.value = 0.0f;
  } else if (!sub_kind) {
    using types::scilog::config::SciLogConfig;
    transducer.start(channels, types::scilog::config::Config{FieldConfig<std::vector<SciLogConfig>>{
                                ProtocolVersion::V1, std::vector<SciLogConfig>(channels)}});
    transducer.inner.base.interface = interface;
  } else {
    transducer.start(channels, Sim{});
  }
  return transducer;
}

kx_types::device::Result<kx_types::device::ActionResponse> PressureTransducer::handle_action(const nlohmann::json& json, std::uint8_t) {
  auto read = action::from_json(*this, json);
  if (!read) return std::unexpected(std::move(read.error()));
  // UpdateRecord is settled here, whatever the configuration, and answers with the second field
  // true.
  if (const auto* record = std::get_if<action::UpdateRecord>(&read->value)) {
    if (record->record) update_recordable(*record->record);
    return kx_types::device::ActionResponse{std::nullopt, true};
  }
  if (is_sim()) return types::sim::handle_action(*this, std::move(*read));
  return types::scilog::handle_action(*this, std::move(*read), json);
}

kx_types::device::Result<kx_types::device::UpdateResponse> PressureTransducer::update(
    const common::interface::InterfaceMessage& message) {
  if (is_sim()) return types::sim::update(*this, message);
  return types::scilog::update(*this, message);
}

std::optional<nlohmann::json> PressureTransducer::get_sim_params() const {
  if (!is_sim()) return std::nullopt;
  return simulated::sim_params(inner, "Pressure ", sim_values);
}

std::optional<nlohmann::json> PressureTransducer::set_sim_params(std::vector<kx_types::device::SimParam> params) {
  if (is_sim()) simulated::set_sim_params(inner, params, sim_values);
  return std::nullopt;
}

std::optional<double> PressureTransducer::get_live(const kx_types::device::accessor::Accessor& accessor, std::size_t index) const {
  if (accessor.code != accessor_kind::pressure || index >= inner.live.size()) return std::nullopt;
  const auto& torr = inner.live[index].value;
  // No units means torr (code 0). A code of 5 or more, another accessor kind, an out-of-range
  // index or a missing reading all give nothing.
  const std::size_t unit = accessor.units.value_or(0);
  if (!torr || unit >= units_per_torr.size()) return std::nullopt;
  // Converted in float, then widened to double: 760 torr with unit 1 gives 760 × 0.0193368 ≈
  // 14.696.
  const float value = *torr * units_per_torr[unit];
  return static_cast<double>(value);
}

}  // namespace kx_devices::pressure::transducer
