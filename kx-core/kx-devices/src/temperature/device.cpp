/*
 * Runs the simulated temperature probe. make builds a probe from a channel count and an optional
 * template, handle dispatches parsed actions, update advances each channel's temperature on Sim
 * frames through the one sim_values entry, and get_live reads a channel in the accessor's units.
 * The static range and the simulation bounds are kept in step: make copies min_temp and max_temp
 * into each signal's bounds, and apply_stat writes each limit to both places together, so ticks
 * clamp the temperature to the configured range.
 */
#include "kx-core/kx-devices/src/temperature/device.h"

#include <fmt/format.h>

#include "kx-core/common/types/overloaded.h"
#include "kx-core/kx-devices/src/lib/accessor_kinds.h"
#include "kx-core/kx-devices/src/lib/channelled_impl.h"
#include "kx-core/kx-devices/src/lib/simulated_values.h"
#include "kx-core/kx-devices/src/temperature/action.h"

// Builds the shared channelled operations for this kind in this unit; the header's extern template
// declaration stops other units from building them again.
template class kx_devices::Channelled<kx_devices::temperature::Traits>;

namespace kx_devices::temperature {

using kx_types::device::ActionResponse;
using kx_types::device::Result;

namespace {

// The one simulated value per channel: labels and keys for listing and setting sim params, and
// member pointers tying the live celsius reading to its emulated signal.
constexpr std::array<simulated::Value<Live, Emulated>, 1> sim_values{{
    {" value (°C)", " ROC (°C/s)", " noise (°C)", "value", "roc", "noise", &Live::celsius, &Emulated::signal},
}};

// Icon numbers 0 to 2 are accepted; 3 or more gives "invalid icon: 3" and so on.
constexpr std::uint8_t highest_icon = 2;

// The static entries of a SetConfig, channel by channel; entries past the last channel are
// ignored. An unknown icon stops there; the channels before it keep their changes.
Result<void> apply_stat(State& state, const kx_protocol::command::temperature::stat::Commands& stat) {
  // The shortest of the three lists bounds the loop, so nothing is indexed out of range: with 4
  // channels and 6 entries only channels 0 to 3 change, and with 6 channels and 4 entries channels
  // 4 and 5 stay as they were.
  const std::size_t channels = std::min({state.stat.size(), state.emulated.size(), stat.entries.size()});
  for (std::size_t i = 0; i < channels; ++i) {
    const auto& entry = stat.entries[i];
    // An absent entry leaves its channel unchanged.
    if (!entry) continue;
    if (entry->icon) {
      if (*entry->icon > highest_icon) {
        return std::unexpected(common::error::Error{common::error::Custom{fmt::format("invalid icon: {}", *entry->icon)}});
      }
      state.stat[i].icon = static_cast<Icon>(*entry->icon);
    }
    if (entry->min_temp) {
      state.stat[i].min_temp = *entry->min_temp;
      state.emulated[i].signal.min = *entry->min_temp;
    }
    if (entry->max_temp) {
      state.stat[i].max_temp = *entry->max_temp;
      state.emulated[i].signal.max = *entry->max_temp;
    }
  }
  return {};
}

}  // namespace

Traits::Stream::value_type Traits::record(Recordable& recorded, const Live& live, std::int64_t now) {
  Stream::value_type channel;
  channel.value = kx_types::recordable::record_value(recorded.celsius, live.celsius, now);
  return channel;
}

TemperatureProbe TemperatureProbe::make(std::size_t channels, common::interface::Interface interface,
                                        const std::optional<State>& probe_template) {
  TemperatureProbe probe;
  probe.start(channels, Sim{});
  // Any interface other than Sim returns the probe as start left it: no template and no starting
  // temperature.
  if (interface != common::interface::Interface::Sim) return probe;
  if (probe_template) {
    // Only the statics are taken from the template, and only for channels both sides have: 3
    // channels and a 5-entry template ignore entries 3 and 4.
    const std::size_t shared = std::min(channels, probe_template->stat.size());
    for (std::size_t i = 0; i < shared; ++i) probe.inner.stat[i] = probe_template->stat[i];
  }
  for (std::size_t i = 0; i < channels; ++i) {
    // Every simulated channel starts at 25 °C, and its bounds follow the static range, templated
    // or default, so the first tick clamps into it.
    probe.inner.live[i].celsius = 25.0f;
    probe.inner.emulated[i].signal.min = probe.inner.stat[i].min_temp;
    probe.inner.emulated[i].signal.max = probe.inner.stat[i].max_temp;
  }
  return probe;
}

// The second argument plays no part; a parse error returns before any state changes.
Result<ActionResponse> TemperatureProbe::handle_action(const nlohmann::json& json, std::uint8_t) {
  auto read = action::from_json(*this, json);
  if (!read) return std::unexpected(std::move(read.error()));
  return handle(std::move(*read));
}

Result<ActionResponse> TemperatureProbe::handle(action::Action action) {
  return std::visit(common::types::Overloaded{
                        [&](const action::SetConfig& a) -> Result<ActionResponse> {
                          // Base settings apply before the stat entries, so a bad icon returns an
                          // error after the base settings and earlier channels have already
                          // changed.
                          if (auto ok = apply_sim_set_config(inner, a.command.base); !ok) {
                            return std::unexpected(std::move(ok.error()));
                          }
                          if (a.command.stat) {
                            if (auto ok = apply_stat(inner, *a.command.stat); !ok) {
                              return std::unexpected(std::move(ok.error()));
                            }
                          }
                          return ActionResponse{std::nullopt, true};
                        },
                        [&](const action::SetSimParams& a) -> Result<ActionResponse> {
                          set_sim_params(kx_types::device::into_sim_params(a.command));
                          return ActionResponse{};
                        },
                        [&](const action::UpdateRecord& a) -> Result<ActionResponse> {
                          // An UpdateRecord without a record changes nothing but still gets the
                          // same response as one with a record.
                          if (a.record) update_recordable(*a.record);
                          return ActionResponse{std::nullopt, true};
                        },
                    },
                    action.value);
}

kx_types::device::Result<kx_types::device::UpdateResponse> TemperatureProbe::update(
    const common::interface::InterfaceMessage& message) {
  // Only Sim frames advance the simulation; any other frame gets an empty response and changes
  // nothing.
  if (const auto* tick = std::get_if<common::interface::InterfaceMessage::Sim>(&message.value)) {
    simulated::tick(inner, tick->at, sim_values);
  }
  return kx_types::device::UpdateResponse{};
}

std::optional<nlohmann::json> TemperatureProbe::get_sim_params() const {
  return simulated::sim_params(inner, "Probe ", sim_values);
}

std::optional<nlohmann::json> TemperatureProbe::set_sim_params(std::vector<kx_types::device::SimParam> params) {
  simulated::set_sim_params(inner, params, sim_values);
  return std::nullopt;
}

std::optional<double> TemperatureProbe::get_live(const kx_types::device::accessor::Accessor& accessor,
                                                 std::size_t index) const {
  // Another accessor kind, an index past the channels, or a channel without a reading gives no
  // value.
  if (accessor.code != accessor_kind::temperature || index >= inner.live.size()) return std::nullopt;
  const auto& celsius = inner.live[index].celsius;
  if (!celsius) return std::nullopt;
  // Units 0 or none give Celsius and 2 gives Kelvin; every other number gives Fahrenheit. For 25
  // °C, 2 reads 298.15 and 1 reads 77.
  switch (accessor.units.value_or(0)) {
    case 0: return static_cast<double>(*celsius);
    case 2: return static_cast<double>(*celsius + 273.15f);
    default: return static_cast<double>(*celsius * 9.0f / 5.0f + 32.0f);
  }
}

}  // namespace kx_devices::temperature
