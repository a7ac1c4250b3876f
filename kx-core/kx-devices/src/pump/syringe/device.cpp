#include "kx-core/kx-devices/src/pump/syringe/device.h"

#include <algorithm>
#include <cmath>

#include "kx-core/kx-devices/src/lib/channelled_impl.h"
#include "kx-core/kx-devices/src/pump/common/wire.h"
#include "kx-core/kx-devices/src/pump/syringe/action.h"
#include "kx-core/kx-devices/src/pump/syringe/types/sim/sim.h"
#include "kx-core/kx-devices/src/pump/syringe/types/tricontinent/tricontinent.h"

template class kx_devices::Channelled<kx_devices::pump::syringe::Traits>;

namespace kx_devices::pump::syringe {

namespace {

using kx_protocol::device::pump::syringe::StartParamsError;
using ErrorKind = kx_protocol::device::pump::syringe::StartParamsErrorKind;

}  // namespace

std::expected<float, StartParamsError> rate_to_ul_min(std::uint8_t units, float value) {
  float rate = 0.0f;
  switch (units) {
    case 0: rate = value; break;
    case 1: rate = value / 60.0f; break;
    case 2: rate = value * 1000.0f; break;
    case 3: rate = value * 1000.0f / 60.0f; break;
    default: return std::unexpected(StartParamsError{ErrorKind::InvalidRateUnits, units});
  }
  if (!std::isfinite(rate)) return std::unexpected(StartParamsError{ErrorKind::InvalidFiniteParams, std::nullopt});
  return rate;
}

common::error::Result<void> apply_start(const Config& config, const std::vector<Static>& stat, std::vector<Live>& live,
                                        std::vector<Emulated>& emulated,
                                        const kx_protocol::command::pump::start::Commands& commands) {
  using kx_protocol::device::pump::Mode;
  using kx_protocol::device::pump::syringe::FiniteUnits;
  using kx_protocol::device::pump::syringe::Status;
  const bool sim = std::holds_alternative<Sim>(config);
  for (std::size_t i = 0; i < commands.entries.size(); ++i) {
    if (i >= live.size()) return std::unexpected(invalid_index(live.size()));
    const auto& entry = commands.entries[i];
    if (!entry) continue;
    auto params = kx_protocol::device::pump::syringe::StartParams::from_command(*entry);
    if (!params) return std::unexpected(as_error(params.error()));
    auto rate = rate_to_ul_min(static_cast<std::uint8_t>(params->rate_units), params->rate_value);
    if (!rate) return std::unexpected(as_error(rate.error()));
    Live& channel = live[i];
    channel.mode = static_cast<std::uint8_t>(params->mode);
    if (sim) {
      channel.ul_min = *rate;
      channel.status = static_cast<std::uint8_t>(params->status);
    }
    if (params->mode == Mode::Finite) {
      if (!params->finite_value || !params->finite_units) return std::unexpected(syringe_error(ErrorKind::InvalidFiniteParams));
      const float ul = *params->finite_units == FiniteUnits::Ml ? *params->finite_value * 1000.0f : *params->finite_value;
      // The syringe volume is set from outside and can be 0; a run cannot be measured in it.
      const float volume = i < stat.size() ? stat[i].syringe_volume_ul : 0.0f;
      const float fraction = ul / volume;
      if (volume == 0.0f || !std::isfinite(fraction)) return std::unexpected(syringe_error(ErrorKind::InvalidFiniteParams));
      if (params->status == Status::Infusing) {
        channel.position_target = std::max(channel.position - fraction, 0.0f);
      } else if (params->status == Status::Withdrawing) {
        channel.position_target = std::min(channel.position + fraction, 1.0f);
      } else {
        return std::unexpected(syringe_error(ErrorKind::InvalidDirection, static_cast<std::uint8_t>(params->status)));
      }
    }
    if (sim && i < emulated.size()) emulated[i].ticker.reset();
  }
  return {};
}

Traits::Stream::value_type Traits::record(Recordable& recorded, const Live& live, std::int64_t now) {
  using kx_types::recordable::record_value;
  Stream::value_type channel;
  channel.status = record_value(recorded.status, live.status, now);
  channel.mode = record_value(recorded.mode, live.mode, now);
  channel.ul_min = record_value(recorded.ul_min, live.ul_min, now);
  channel.finite_value = record_value(recorded.finite_value, live.finite_value, now);
  // The stream has no slot for the finite units: the rule still runs, so its state moves on
  // as it does for every other recorded value, and what it lets through is dropped.
  (void)record_value(recorded.finite_units, live.finite_units, now);
  channel.finite_ul_target = record_value(recorded.finite_ul_target, live.finite_ul_target, now);
  channel.finite_ul_infused = record_value(recorded.finite_ul_infused, live.finite_ul_infused, now);
  channel.finite_ul_withdrawn = record_value(recorded.finite_ul_withdrawn, live.finite_ul_withdrawn, now);
  channel.position = record_value(recorded.position, live.position, now);
  channel.valve_position = record_value(recorded.valve_position, live.valve_position, now);
  channel.plunger_mode = record_value(recorded.plunger_mode, live.plunger_mode, now);
  return channel;
}

Pump Pump::make(std::size_t channels, common::interface::Interface interface, std::uint8_t variant) {
  Pump pump;
  const bool hardware = interface != common::interface::Interface::Sim && variant == 0;
  if (hardware) {
    pump.start(channels, types::tricontinent::config::new_tricontinent(ProtocolVersion::V1, channels));
    pump.inner.base.interface = interface;
  } else {
    pump.start(channels, Sim{});
  }
  return pump;
}

kx_types::device::Result<kx_types::device::ActionResponse> Pump::handle_action(const nlohmann::json& json, std::uint8_t) {
  auto read = action::from_json(inner.config, json);
  if (!read) return std::unexpected(std::move(read.error()));
  if (const auto* update_record = std::get_if<action::UpdateRecord>(&read->value)) {
    if (update_record->record) update_recordable(*update_record->record);
    return kx_types::device::ActionResponse{std::nullopt, true};
  }
  if (std::holds_alternative<Sim>(inner.config)) return types::sim::handle_action(*this, std::move(*read));
  return types::tricontinent::handle_action(*this, std::move(*read));
}

kx_types::device::Result<kx_types::device::UpdateResponse> Pump::update(const common::interface::InterfaceMessage& message) {
  if (std::holds_alternative<Sim>(inner.config)) return types::sim::update(*this, message);
  return types::tricontinent::update(*this, message);
}

void Pump::estop() {
  if (!inner.cached) inner.set_cache();
  // A simulated setup stops at once; a lab pump's state changes only through its own reports.
  if (inner.base.user_id.is_lab()) return;
  for (auto& live : inner.live) {
    live.ul_min = 0.0f;
    live.status = 0;
  }
}

common::error::Result<void> Pump::update_from_stop_action_command(const kx_protocol::command::pump::stop::Commands& commands) {
  const bool sim = std::holds_alternative<Sim>(inner.config);
  auto& live = inner.live;
  for (std::size_t i = 0; i < commands.entries.size(); ++i) {
    if (i >= live.size()) return std::unexpected(invalid_index(live.size()));
    if (sim && commands.entries[i] == 1) {
      live[i].ul_min = 0.0f;
      live[i].status = 0;
    }
  }
  return {};
}

common::error::Result<void> Pump::update_from_change_speed_action_command(
    const kx_protocol::command::pump::change_speed::Commands& commands) {
  auto& live = inner.live;
  for (std::size_t i = 0; i < commands.entries.size(); ++i) {
    if (i >= live.size()) return std::unexpected(invalid_index(live.size()));
    const auto& entry = commands.entries[i];
    if (!entry) continue;
    auto rate = rate_to_ul_min(entry->rate_units, entry->rate_value);
    if (!rate) return std::unexpected(as_error(rate.error()));
    live[i].ul_min = *rate;
  }
  return {};
}

common::error::Result<void> Pump::update_from_set_rotary_valve_position_action_command(
    const kx_protocol::command::valve::rotary::set_position::Commands& commands) {
  auto& live = inner.live;
  for (std::size_t i = 0; i < commands.entries.size(); ++i) {
    if (i >= live.size()) return std::unexpected(invalid_index(live.size()));
    if (commands.entries[i]) live[i].valve_position = commands.entries[i]->position;
  }
  return {};
}

common::error::Result<void> Pump::update_from_stat_commands(const kx_protocol::command::pump::syringe::stat::Commands& commands) {
  for (std::size_t i = 0; i < commands.entries.size(); ++i) {
    if (i >= inner.live.size()) return std::unexpected(invalid_index(inner.live.size()));
    const auto& entry = commands.entries[i];
    if (!entry || i >= inner.stat.size()) continue;
    Static& stat = inner.stat[i];
    if (entry->syringe_length_mm) stat.syringe_length_mm = *entry->syringe_length_mm;
    if (entry->syringe_diam_mm) stat.syringe_diam_mm = *entry->syringe_diam_mm;
    if (entry->syringe_material) stat.syringe_material = *entry->syringe_material;
    if (entry->syringe_volume_ul) stat.syringe_volume_ul = *entry->syringe_volume_ul;
    if (entry->valve_configuration) stat.valve_configuration = *entry->valve_configuration;
  }
  return {};
}

}  // namespace kx_devices::pump::syringe
