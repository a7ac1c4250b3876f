/*
 * Builds a balance and sends its actions and frames to the simulated or Ohaus model by is_sim().
 * It answers simulation-parameter requests only when simulated, and converts a live reading into
 * the unit an accessor asks for.
 */
#include "kx-core/kx-devices/src/balance/device.h"

#include "kx-core/kx-devices/src/balance/action.h"
#include "kx-core/kx-devices/src/balance/sim_values.h"
#include "kx-core/kx-devices/src/balance/types/ohaus/ohaus.h"
#include "kx-core/kx-devices/src/balance/types/sim/sim.h"
#include "kx-core/kx-devices/src/lib/accessor_kinds.h"
#include "kx-core/kx-devices/src/lib/channelled_impl.h"

// Explicit instantiation of Channelled for the balance, compiled once here to match the extern
// template declaration in the header.
template class kx_devices::Channelled<kx_devices::balance::Traits>;

namespace kx_devices::balance {

Traits::Stream::value_type Traits::record(Recordable& recorded, const Live& live, std::int64_t now) {
  Stream::value_type channel;
  channel.value = kx_types::recordable::record_value(recorded.grams, live.grams, now);
  return channel;
}

// Worked cases: a Sim interface gets the Sim config with every channel's grams set to 0.0. Any
// other interface without sub_kind gets an Ohaus config (protocol V1, one default OhausConfig per
// channel) and keeps the interface on its base. With sub_kind it gets the Sim config, but grams
// are not reset and the interface is not stored here.
Balance Balance::make(std::size_t channels, common::interface::Interface interface, bool sub_kind) {
  Balance balance;
  if (interface == common::interface::Interface::Sim) {
    balance.start(channels, Sim{});
    for (auto& live : balance.inner.live) live.grams = 0.0f;
  } else if (!sub_kind) {
    using types::ohaus::config::OhausConfig;
    balance.start(channels, types::ohaus::config::Config{ConfigT<std::vector<OhausConfig>>{
                                ProtocolVersion::V1, std::vector<OhausConfig>(channels)}});
    balance.inner.base.interface = interface;
  } else {
    balance.start(channels, Sim{});
  }
  return balance;
}

// The trailing node id is not used. UpdateRecord is handled before the model dispatch, so it
// behaves the same for both models and returns no message with the changed flag set.
kx_types::device::Result<kx_types::device::ActionResponse> Balance::handle_action(const nlohmann::json& json,
                                                                                  std::uint8_t) {
  auto read = action::from_json(*this, json);
  if (!read) return std::unexpected(std::move(read.error()));
  if (const auto* record = std::get_if<action::UpdateRecord>(&read->value)) {
    if (record->record) update_recordable(*record->record);
    return kx_types::device::ActionResponse{std::nullopt, true};
  }
  if (is_sim()) return types::sim::handle_action(*this, std::move(*read));
  // The Ohaus model also receives the raw json so that a refusal can show it.
  return types::ohaus::handle_action(*this, std::move(*read), json);
}

kx_types::device::Result<kx_types::device::UpdateResponse> Balance::update(
    const common::interface::InterfaceMessage& message) {
  if (is_sim()) return types::sim::update(*this, message);
  return types::ohaus::update(*this, message);
}

std::optional<nlohmann::json> Balance::get_sim_params() const {
  if (!is_sim()) return std::nullopt;
  return simulated::sim_params(inner, "Balance ", sim_values);
}

// Always returns nullopt; a non-simulated balance ignores the parameters.
std::optional<nlohmann::json> Balance::set_sim_params(std::vector<kx_types::device::SimParam> params) {
  if (is_sim()) simulated::set_sim_params(inner, params, sim_values);
  return std::nullopt;
}

// Returns nullopt for any other accessor code, an index past the channels, a channel with no
// reading, or a unit code of 6 or more. A missing unit defaults to code 0, grams. Example:
// 453.59238 g with unit 2 gives 453.59238 / 453.59238 = 1.0, divided in float and then widened to
// double.
std::optional<double> Balance::get_live(const kx_types::device::accessor::Accessor& accessor, std::size_t index) const {
  if (accessor.code != accessor_kind::balance_weight || index >= inner.live.size()) return std::nullopt;
  const auto& grams = inner.live[index].grams;
  const std::size_t unit = accessor.units.value_or(0);
  if (!grams || unit >= grams_per_unit.size()) return std::nullopt;
  const float value = *grams / grams_per_unit[unit];
  return static_cast<double>(value);
}

}  // namespace kx_devices::balance
