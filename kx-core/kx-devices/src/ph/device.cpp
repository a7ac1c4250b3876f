/*
 * Builds the pH probe on the shared Channelled base and routes its work by configuration. make
 * picks Sim or Kestrix at start, and handle_action and update hand off to the sim or kestrix model
 * according to is_sim(). The sim-parameter methods act only on a simulated probe. Actions are read
 * once here by action::from_json, and UpdateRecord is settled here before either model sees the
 * action.
 */
#include "kx-core/kx-devices/src/ph/device.h"

#include "kx-core/kx-devices/src/lib/accessor_kinds.h"
#include "kx-core/kx-devices/src/lib/channelled_impl.h"
#include "kx-core/kx-devices/src/ph/action.h"
#include "kx-core/kx-devices/src/ph/sim_values.h"
#include "kx-core/kx-devices/src/ph/types/kestrix/kestrix.h"
#include "kx-core/kx-devices/src/ph/types/sim/sim.h"

// Compiled here once with the definitions from channelled_impl.h; the header's extern declaration
// keeps other files from instantiating it again.
template class kx_devices::Channelled<kx_devices::ph::Traits>;

namespace kx_devices::ph {

Traits::Stream::value_type Traits::record(Recordable& recorded, const Live& live, std::int64_t now) {
  using kx_types::recordable::record_value;
  Stream::value_type channel;
  channel.value = record_value(recorded.value, live.value, now);
  return channel;
}

PhProbe PhProbe::make(std::size_t channels, common::interface::Interface interface, bool sub_kind) {
  PhProbe probe;
  // A Sim interface starts every channel at pH 7.0. A board interface with sub_kind unset gets a
  // V1 Kestrix configuration with one empty entry per channel and keeps the interface in the base.
  // Any other case starts as Sim without starting readings.
  if (interface == common::interface::Interface::Sim) {
    probe.start(channels, Sim{});
    for (auto& live : probe.inner.live) live.value = 7.0f;
  } else if (!sub_kind) {
    probe.start(channels, types::kestrix::config::Config{
                              ConfigT<std::vector<types::kestrix::config::KestrixConfig>>{ProtocolVersion::V1,
                                                                                          std::vector<types::kestrix::config::KestrixConfig>(channels)}});
    probe.inner.base.interface = interface;
  } else {
    probe.start(channels, Sim{});
  }
  return probe;
}

kx_types::device::Result<kx_types::device::ActionResponse> PhProbe::handle_action(const nlohmann::json& json,
                                                                                  std::uint8_t) {
  auto read = action::from_json(*this, json);
  if (!read) return std::unexpected(std::move(read.error()));
  // UpdateRecord is handled here whatever the configuration; it updates only when a record is
  // present and always answers with the second field true.
  if (const auto* record = std::get_if<action::UpdateRecord>(&read->value)) {
    if (record->record) update_recordable(*record->record);
    return kx_types::device::ActionResponse{std::nullopt, true};
  }
  if (is_sim()) return types::sim::handle_action(*this, std::move(*read));
  return types::kestrix::handle_action(*this, std::move(*read), json);
}

kx_types::device::Result<kx_types::device::UpdateResponse> PhProbe::update(
    const common::interface::InterfaceMessage& message) {
  if (is_sim()) return types::sim::update(*this, message);
  return types::kestrix::update(*this, message);
}

std::optional<nlohmann::json> PhProbe::get_sim_params() const {
  if (!is_sim()) return std::nullopt;
  return simulated::sim_params(inner, "pH Probe ", sim_values);
}

std::optional<nlohmann::json> PhProbe::set_sim_params(std::vector<kx_types::device::SimParam> params) {
  if (is_sim()) simulated::set_sim_params(inner, params, sim_values);
  return std::nullopt;
}

std::optional<double> PhProbe::get_live(const kx_types::device::accessor::Accessor& accessor, std::size_t index) const {
  // Returns nothing for another accessor kind, for an index past the last channel (index 2 of two
  // channels), or for a channel with no reading.
  if (accessor.code != accessor_kind::ph || index >= inner.live.size()) return std::nullopt;
  const auto& value = inner.live[index].value;
  if (!value) return std::nullopt;
  return static_cast<double>(*value);
}

}  // namespace kx_devices::ph
