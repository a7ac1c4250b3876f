#include "kx-core/kx-devices/src/pump/peristaltic/device.h"

#include <cmath>

#include "kx-core/common/types/overloaded.h"
#include "kx-core/kx-devices/src/lib/channelled_impl.h"
#include "kx-core/kx-devices/src/pump/common/wire.h"
#include "kx-core/kx-devices/src/pump/peristaltic/action.h"
#include "kx-core/kx-devices/src/pump/peristaltic/types/kestrix/kestrix.h"
#include "kx-core/kx-devices/src/pump/peristaltic/types/masterflex/config.h"
#include "kx-core/kx-devices/src/pump/peristaltic/types/masterflex/mixed_signal/v1.h"
#include "kx-core/kx-devices/src/pump/peristaltic/types/sim/sim.h"

template class kx_devices::Channelled<kx_devices::pump::peristaltic::Traits>;

namespace kx_devices::pump::peristaltic {

namespace {

using kx_protocol::device::pump::peristaltic::StartParamsErrorKind;
using ErrorKind = StartParamsErrorKind;

std::unexpected<StartParamsError> refuse(ErrorKind kind, std::optional<std::uint8_t> value = std::nullopt) {
  return std::unexpected(StartParamsError{kind, value});
}

bool is_masterflex(const Config& config) { return std::holds_alternative<types::masterflex::config::Config>(config); }

// The channel's stepper scaling, when the pump has a board entry for it.
const types::kestrix::config::stepper_motor::StepperMotorConfig* stepper(const Config& config, std::size_t channel) {
  const auto* board = std::get_if<types::kestrix::config::Config>(&config);
  if (board == nullptr) return nullptr;
  const auto& entries = std::get<0>(*board).data;
  return channel < entries.size() ? &entries[channel] : nullptr;
}

// A scaling a conversion may divide by: set from outside, it can be 0 or not finite.
bool usable_divisor(float value) { return value != 0.0f && std::isfinite(value); }

std::expected<float, StartParamsError> finite_result(float value) {
  if (!std::isfinite(value)) return refuse(ErrorKind::InvalidFiniteParams);
  return value;
}

}  // namespace

std::expected<float, StartParamsError> rate_value_to_ml_min(const Config& config, RateUnits units, std::size_t channel,
                                                            float value) {
  switch (units) {
    case RateUnits::Rpm: {
      if (is_masterflex(config)) return refuse(ErrorKind::NotAllowedRateUnits, static_cast<std::uint8_t>(units));
      if (std::holds_alternative<Sim>(config)) return finite_result(value / 24.0f);
      const auto* scaling = stepper(config, channel);
      if (scaling == nullptr || !usable_divisor(scaling->rev_per_ml)) return refuse(ErrorKind::InvalidFiniteParams);
      return finite_result(value / scaling->rev_per_ml);
    }
    case RateUnits::UlMin: return finite_result(value / 1000.0f);
    case RateUnits::UlHr: return finite_result(value / 60000.0f);
    case RateUnits::MlMin: return finite_result(value);
    case RateUnits::MlHr: return finite_result(value / 60.0f);
  }
  return refuse(ErrorKind::InvalidRateUnits, static_cast<std::uint8_t>(units));
}

std::expected<float, StartParamsError> finite_value_to_ml_to_do(const Config& config, bool has_value,
                                                                std::optional<FiniteUnits> units, std::size_t channel,
                                                                float value, float ml_min) {
  if (!has_value || !units) return refuse(ErrorKind::InvalidFiniteParams);
  const bool masterflex = is_masterflex(config);
  const bool sim = std::holds_alternative<Sim>(config);
  const auto not_allowed = [&] { return refuse(ErrorKind::NotAllowedFiniteUnits, static_cast<std::uint8_t>(*units)); };
  switch (*units) {
    case FiniteUnits::Steps: {
      if (masterflex) return not_allowed();
      if (sim) return finite_result(value / 200.0f / 24.0f);
      const auto* scaling = stepper(config, channel);
      if (scaling == nullptr || !usable_divisor(scaling->steps_per_rev) || !usable_divisor(scaling->rev_per_ml)) {
        return refuse(ErrorKind::InvalidFiniteParams);
      }
      return finite_result(value / scaling->steps_per_rev / scaling->rev_per_ml);
    }
    case FiniteUnits::Seconds: return finite_result(value * ml_min / 60.0f);
    case FiniteUnits::Minutes: return finite_result(value * ml_min);
    case FiniteUnits::Degrees: {
      if (masterflex) return not_allowed();
      if (sim) return finite_result(value / 360.0f / 24.0f);
      const auto* scaling = stepper(config, channel);
      if (scaling == nullptr || !usable_divisor(scaling->rev_per_ml)) return refuse(ErrorKind::InvalidFiniteParams);
      return finite_result(value / 360.0f / scaling->rev_per_ml);
    }
    case FiniteUnits::Ml: return finite_result(value);
    case FiniteUnits::Ul: return finite_result(value / 1000.0f);
    case FiniteUnits::Revolutions:
      if (masterflex) return not_allowed();
      return refuse(ErrorKind::InvalidFiniteParams);
  }
  return refuse(ErrorKind::InvalidFiniteUnits, static_cast<std::uint8_t>(*units));
}

common::error::Result<void> apply_start(const Config& config, std::vector<Live>& live, std::vector<Emulated>& emulated,
                                        const kx_protocol::command::pump::start::Commands& commands) {
  using kx_protocol::device::pump::Mode;
  const bool sim = std::holds_alternative<Sim>(config);
  for (std::size_t i = 0; i < commands.entries.size(); ++i) {
    if (i >= live.size()) return std::unexpected(invalid_index(live.size()));
    const auto& entry = commands.entries[i];
    if (!entry) continue;
    auto params = kx_protocol::device::pump::peristaltic::StartParams::from_command(*entry);
    if (!params) return std::unexpected(as_error(params.error()));
    live[i].mode = static_cast<std::uint8_t>(params->mode);
    auto rate = rate_value_to_ml_min(config, params->rate_units, i, params->rate_value);
    if (!rate) return std::unexpected(as_error(rate.error()));
    if (params->mode == Mode::Finite) {
      auto target = finite_value_to_ml_to_do(config, params->finite_value.has_value(), params->finite_units, i,
                                             params->finite_value.value_or(0.0f), *rate);
      if (!target) return std::unexpected(as_error(target.error()));
      live[i].ml_target = *target;
    }
    if (sim) {
      live[i].ml_min = *rate;
      live[i].status = static_cast<std::uint8_t>(params->direction);
      if (i < emulated.size()) emulated[i] = Emulated{};
    }
  }
  return {};
}

Traits::Stream::value_type Traits::record(Recordable& recorded, const Live& live, std::int64_t now) {
  using kx_types::recordable::record_value;
  Stream::value_type channel;
  channel.ml_done = record_value(recorded.ml_done, live.ml_done, now);
  channel.ml_min = record_value(recorded.ml_min, live.ml_min, now);
  channel.status = record_value(recorded.status, live.status, now);
  channel.mode = record_value(recorded.mode, live.mode, now);
  return channel;
}

Pump Pump::make(std::size_t channels, common::interface::Interface interface, std::uint8_t variant) {
  Pump pump;
  const bool hardware = interface != common::interface::Interface::Sim && variant <= 1;
  if (!hardware) {
    pump.start(channels, Sim{});
  } else if (variant == 0) {
    pump.start(channels, types::kestrix::config::new_stepper_motor(ProtocolVersion::V1, channels));
  } else {
    pump.start(channels, types::masterflex::config::new_mixed_signal(ProtocolVersion::V1, channels));
  }
  if (hardware) pump.inner.base.interface = interface;
  return pump;
}

kx_types::device::Result<kx_types::device::ActionResponse> Pump::handle_action(const nlohmann::json& json,
                                                                               std::uint8_t) {
  auto read = action::from_json(inner.config, json);
  if (!read) return std::unexpected(std::move(read.error()));
  if (const auto* update_record = std::get_if<action::UpdateRecord>(&read->value)) {
    if (update_record->record) update_recordable(*update_record->record);
    return kx_types::device::ActionResponse{std::nullopt, true};
  }
  return std::visit(
      common::types::Overloaded{
          [&](const Sim&) { return types::sim::handle_action(*this, std::move(*read)); },
          [&](const types::kestrix::config::Config&) { return types::kestrix::handle_action(*this, std::move(*read)); },
          [&](const types::masterflex::config::Config& board) -> kx_types::device::Result<kx_types::device::ActionResponse> {
            if (board.index() == 0) return types::masterflex::mixed_signal::v1::handle_action(*this, std::move(*read));
            // The serial MasterFlex pump has no command set: nothing to send, nothing to change.
            return std::unexpected(common::error::Error{common::action::error::invalid_action(
                "Invalid MasterFlex Rs232 command " + action::debug_text(*read))});
          },
      },
      inner.config);
}

kx_types::device::Result<kx_types::device::UpdateResponse> Pump::update(const common::interface::InterfaceMessage& message) {
  return std::visit(common::types::Overloaded{
                        [&](const Sim&) { return types::sim::update(*this, message); },
                        [&](const types::kestrix::config::Config&) { return types::kestrix::update(*this, message); },
                        [&](const types::masterflex::config::Config& board)
                            -> kx_types::device::Result<kx_types::device::UpdateResponse> {
                          if (board.index() == 0) return types::masterflex::mixed_signal::v1::update(*this, message);
                          return kx_types::device::UpdateResponse{};
                        },
                    },
                    inner.config);
}

void Pump::estop() {
  if (!inner.cached) inner.set_cache();
  // A simulated setup stops at once; a lab pump's state changes only through its own reports.
  if (inner.base.user_id.is_lab()) return;
  for (auto& live : inner.live) {
    live.ml_min = 0.0f;
    live.status = 0;
  }
}

std::optional<double> Pump::get_live(const kx_types::device::accessor::Accessor& accessor, std::size_t index) const {
  if (index >= inner.live.size()) return std::nullopt;
  const Live& live = inner.live[index];
  constexpr std::uint8_t pump_rate = 5;
  constexpr std::uint8_t pump_status = 7;
  if (accessor.code == pump_status) return static_cast<double>(live.status);
  if (accessor.code != pump_rate || !accessor.units) return std::nullopt;
  switch (static_cast<RateUnits>(*accessor.units)) {
    case RateUnits::UlMin: return static_cast<double>(live.ml_min * 1000.0f);
    case RateUnits::UlHr: return static_cast<double>(live.ml_min * 60000.0f);
    case RateUnits::MlMin: return static_cast<double>(live.ml_min);
    case RateUnits::MlHr: return static_cast<double>(live.ml_min * 60.0f);
    default: return std::nullopt;
  }
}

common::error::Result<void> Pump::update_from_stop_action_command(const kx_protocol::command::pump::stop::Commands& commands) {
  auto& live = inner.live;
  if (!std::holds_alternative<Sim>(inner.config)) {
    if (commands.entries.size() > live.size()) return std::unexpected(invalid_index(live.size()));
    return {};
  }
  for (std::size_t i = 0; i < commands.entries.size(); ++i) {
    if (i >= live.size()) return std::unexpected(invalid_index(live.size()));
    if (commands.entries[i] == 1) {
      live[i].ml_min = 0.0f;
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
    if (entry->rate_units > static_cast<std::uint8_t>(RateUnits::MlHr)) {
      return std::unexpected(peristaltic_error(StartParamsErrorKind::InvalidRateUnits, entry->rate_units));
    }
    auto rate = rate_value_to_ml_min(static_cast<RateUnits>(entry->rate_units), i, entry->rate_value);
    if (!rate) return std::unexpected(as_error(rate.error()));
    live[i].ml_min = *rate;
  }
  return {};
}

common::error::Result<void> Pump::update_from_stat_commands(const kx_protocol::command::pump::peristaltic::stat::Commands& commands) {
  for (std::size_t i = 0; i < commands.entries.size(); ++i) {
    if (i >= inner.live.size()) return std::unexpected(invalid_index(inner.live.size()));
    const auto& entry = commands.entries[i];
    if (!entry || i >= inner.stat.size()) continue;
    Static& stat = inner.stat[i];
    if (entry->tubing_length_mm) stat.tubing_length_mm = *entry->tubing_length_mm;
    if (entry->tubing_id_mm) stat.tubing_id_mm = *entry->tubing_id_mm;
    if (entry->max_ml_min) stat.max_ml_min = *entry->max_ml_min;
  }
  return {};
}

}  // namespace kx_devices::pump::peristaltic
