/*
 * Drives a TriContinent syringe pump. handle_action turns actions into frames sent through the
 * pump's base, and update reads the frames the pump sends back. Only a start changes live state
 * before any reply. Stop, valve-position and start echoes are applied through the Pump's command
 * application when they arrive. Status frames fill each channel's live values and its TriContinent
 * config, and report a change only when that config's flags move. Set-config echoes rename the
 * pump, apply static values and set each channel's pump series.
 */
#include "kx-core/kx-devices/src/pump/syringe/types/tricontinent/tricontinent.h"

#include <cmath>

#include "kx-core/common/types/overloaded.h"
#include "kx-core/kx-devices/src/pump/common/wire.h"
#include "kx-core/kx-protocol/command/ids.h"

namespace kx_devices::pump::syringe::types::tricontinent {

namespace {

namespace id = kx_protocol::command::id;
namespace tricontinent_protocol = kx_protocol::command::types::pump::syringe::tricontinent;
using kx_types::device::ActionResponse;
using kx_types::device::Result;
using kx_types::device::UpdateResponse;
using Entries = std::vector<syringe::types::tricontinent::config::TriContinentConfig>;

// Returns the per-channel TriContinent config list, or null when the pump's config is Sim.
Entries* pumps(syringe::Config& config) {
  auto* board = std::get_if<syringe::types::tricontinent::config::Config>(&config);
  return board == nullptr ? nullptr : &std::get<0>(*board).data;
}

common::error::Error refused(const action::Action& action) {
  return common::error::Error{
      common::action::error::invalid_action("Invalid TriContinent command " + action::debug_text(action))};
}

Result<ActionResponse> set_config(Pump& pump, const action::TriContinentSetConfig& action) {
  tricontinent_protocol::set_config::Commands commands;
  // Only a name given in the action is encoded. If Text32 refuses it, the action ends with an
  // encoding error and nothing is sent.
  if (action.command.base.name) {
    auto name = kx_protocol::encoding::Text32::from(action.command.base.name->view());
    if (!name) return std::unexpected(common::error::Error{kx_protocol::error::Error::encoding(name.error())});
    commands.name = *name;
  }
  commands.stat = action.command.stat;
  commands.config = action.command.config;
  // Name and static values are left alone here and change only when the SET_CONFIG echo is read.
  return send(pump.inner.base, commands, action.device_id, id::SET_CONFIG);
}

// Applied to a copy of the live list; the pump keeps it, and sends, only when every entry passes
// and the frame is made, so it never holds a mode or target the pump did not receive.
Result<ActionResponse> start(Pump& pump, const action::Start& action) {
  auto live = pump.inner.live;
  if (auto ok = apply_start(pump.inner.config, pump.inner.stat, live, pump.inner.emulated, action.command.commands); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto sent = send(pump.inner.base, action.command.commands, action.device_id, id::syringe::START);
  if (sent) pump.inner.live = std::move(live);
  return sent;
}

// A NaN or infinite rate or volume in any entry makes the whole frame unusable.
bool finite_entry(const tricontinent_protocol::status::Command& entry) {
  return std::isfinite(entry.rate) && std::isfinite(entry.volume);
}

Result<UpdateResponse> status(Pump& pump, const kx_protocol::protocol::v1::CommandV1& frame) {
  auto report = decode<tricontinent_protocol::status::Commands>(frame);
  if (!report) return std::unexpected(std::move(report.error()));
  auto& live = pump.inner.live;
  Entries* configs = pumps(pump.inner.config);
  bool changed = false;
  for (std::size_t i = 0; i < report->size(); ++i) {
    // Channels are written in order, so a report longer than the live list fails at the first
    // extra index after filling the channels before it.
    if (i >= live.size()) return std::unexpected(invalid_index(live.size()));
    const auto& entry = (*report)[i];
    if (!finite_entry(entry)) return std::unexpected(unusable_frame());
    const auto flags = tricontinent_protocol::status::read_status_word(entry.status_word);
    Live& channel = live[i];
    channel.status = flags.state;
    channel.plunger_mode = flags.resolution_mode;
    channel.valve_position = flags.valve_position;
    channel.ul_min = entry.rate;
    // The volume goes to infused or withdrawn according to the reported state. For any other state
    // it is dropped.
    if (flags.state == 1) channel.finite_ul_infused = entry.volume;
    if (flags.state == 2) channel.finite_ul_withdrawn = entry.volume;
    if (configs == nullptr || i >= configs->size()) continue;
    auto& config = (*configs)[i];
    const std::uint8_t booted = flags.booted ? 1 : 0;
    const std::uint8_t initialized = flags.initialized ? 1 : 0;
    // changed tracks only the config's booted, error and initialized values, not the live ones.
    changed = changed || config.booted != booted || config.c_series_error != flags.error_code ||
              config.initialized != initialized;
    config.booted = booted;
    config.c_series_error = flags.error_code;
    config.initialized = initialized;
    // The full stroke depends on pump series and resolution mode. For example, if a full stroke
    // were 3000 steps, a plunger at 1500 would give 0.5.
    const std::uint32_t full_stroke = tricontinent_protocol::status::full_stroke_steps(config.pump_series, flags.high_resolution());
    const float fraction = static_cast<float>(entry.plunger_position) / static_cast<float>(full_stroke);
    // A fraction above 1 leaves the previous position in place.
    if (fraction <= 1.0f) channel.position = fraction;
  }
  return UpdateResponse{std::nullopt, id::STATUS, changed};
}

Result<UpdateResponse> set_config_echo(Pump& pump, const kx_protocol::protocol::v1::CommandV1& frame) {
  auto echo = decode<tricontinent_protocol::set_config::Commands>(frame);
  if (!echo) return std::unexpected(std::move(echo.error()));
  // A non-finite length, diameter or volume rejects the whole echo before anything changes.
  for (const auto& entry : echo->stat.entries) {
    if (!entry) continue;
    for (const auto& value : {entry->syringe_length_mm, entry->syringe_diam_mm, entry->syringe_volume_ul}) {
      if (value && !std::isfinite(*value)) return std::unexpected(unusable_frame());
    }
  }
  if (echo->name) pump.inner.base.set_name(echo->name->view());
  if (auto ok = pump.update_from_stat_commands(echo->stat); !ok) return std::unexpected(std::move(ok.error()));
  if (Entries* configs = pumps(pump.inner.config)) {
    // Pump series is set only for channels present in both the echo and the config. With a Sim
    // config this step is skipped.
    for (std::size_t i = 0; i < echo->config.entries.size() && i < configs->size(); ++i) {
      const auto& entry = echo->config.entries[i];
      if (entry && entry->pump_series) (*configs)[i].pump_series = *entry->pump_series;
    }
  }
  return UpdateResponse{std::nullopt, id::SET_CONFIG, true};
}

// Decodes the echoed command list, applies it through the given Pump member, and answers with that
// command and no change.
template <class Commands>
Result<UpdateResponse> echo(Pump& pump, const kx_protocol::protocol::v1::CommandV1& frame, std::uint16_t command,
                            common::error::Result<void> (Pump::*apply)(const Commands&)) {
  auto list = decode<Commands>(frame);
  if (!list) return std::unexpected(std::move(list.error()));
  if (auto ok = (pump.*apply)(*list); !ok) return std::unexpected(std::move(ok.error()));
  return UpdateResponse{std::nullopt, command, false};
}

}  // namespace

namespace config {

// Builds one default TriContinentConfig per channel, with every flag and the series at 0.
syringe::Config new_tricontinent(ProtocolVersion protocol, std::size_t channels) {
  syringe::types::tricontinent::config::Config board{ConfigT<Entries>{protocol, Entries(channels)}};
  return syringe::Config{std::move(board)};
}

}  // namespace config

Result<ActionResponse> handle_action(Pump& pump, action::Action action) {
  const auto& base = pump.inner.base;
  return std::visit(
      common::types::Overloaded{
          [&](const action::TriContinentSetConfig& a) { return set_config(pump, a); },
          [&](const action::Start& a) { return start(pump, a); },
          [&](const action::Stop& a) { return send(base, a.command.commands, a.device_id, id::syringe::STOP); },
          [&](const action::ChangeSpeed& a) { return send(base, a.command.commands, a.device_id, id::syringe::CHANGE_SPEED); },
          [&](const action::SetRotaryValvePosition& a) {
            return send(base, a.command.commands, a.device_id, id::syringe::SET_VALVE_POSITION);
          },
          [&](const action::SetPlunger& a) {
            // SetPlunger holds its action one level down, inside its wrapper.
            return send(base, a.action.command.commands, a.action.device_id, id::syringe::SET_PLUNGER);
          },
          [&](const action::Initialize& a) { return send(base, a.command.commands, a.device_id, id::syringe::INITIALIZE); },
          [&](const action::UpdateRecord&) -> Result<ActionResponse> { return ActionResponse{std::nullopt, true}; },
          [&](const auto&) -> Result<ActionResponse> { return std::unexpected(refused(action)); },
      },
      action.value);
}

Result<UpdateResponse> update(Pump& pump, const common::interface::InterfaceMessage& message) {
  auto frame = parse_frame(message);
  if (!frame) return std::unexpected(std::move(frame.error()));
  switch (frame->markers.command) {
    case id::SET_CONFIG: return set_config_echo(pump, *frame);
    case id::STATUS: return status(pump, *frame);
    case id::syringe::START:
      return echo<kx_protocol::command::pump::start::Commands>(pump, *frame, id::syringe::START,
                                                               &Pump::update_from_start_action_command);
    case id::syringe::STOP:
      return echo<kx_protocol::command::pump::stop::Commands>(pump, *frame, id::syringe::STOP,
                                                              &Pump::update_from_stop_action_command);
    case id::syringe::SET_VALVE_POSITION:
      return echo<kx_protocol::command::valve::rotary::set_position::Commands>(
          pump, *frame, id::syringe::SET_VALVE_POSITION, &Pump::update_from_set_rotary_valve_position_action_command);
    // Any other command, change-speed and initialize among them, returns its id with nothing
    // applied and no change.
    default: return UpdateResponse{std::nullopt, frame->markers.command, false};
  }
}

}  // namespace kx_devices::pump::syringe::types::tricontinent
