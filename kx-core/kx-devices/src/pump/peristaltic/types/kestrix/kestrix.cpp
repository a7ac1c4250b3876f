/*
 * Runs the peristaltic pump on the stepper-motor board. `handle_action` turns each action into a
 * frame: set-config is built here, start, stop and change-speed go through the shared board steps
 * with list cutting, and calibration is sent as given. `update` routes incoming frames by command
 * id. The status report is turned from steps and rpm into mL and mL/min using the per-channel
 * stepper scaling held in the pump's config. The same scaling is refreshed by the set-config echo
 * through `config::update_from_stepper_motor_commands`.
 */
#include "kx-core/kx-devices/src/pump/peristaltic/types/kestrix/kestrix.h"

#include <cmath>

#include "kx-core/common/types/overloaded.h"
#include "kx-core/kx-devices/src/pump/peristaltic/types/board.h"

namespace kx_devices::pump::peristaltic::types::kestrix {

namespace {

namespace id = kx_protocol::command::id;
namespace kestrix_protocol = kx_protocol::command::types::pump::peristaltic::kestrix;
using kx_types::device::ActionResponse;
using kx_types::device::Result;
using kx_types::device::UpdateResponse;
using StepperMotors = std::vector<peristaltic::types::kestrix::config::stepper_motor::StepperMotorConfig>;

// This family cuts lists to the channel count before sending.
constexpr board::Family family{"Kestrix", true};

// Returns null when the config holds another board's alternative, so callers must check before
// indexing.
StepperMotors* stepper_motors(peristaltic::Config& config) {
  auto* board = std::get_if<peristaltic::types::kestrix::config::Config>(&config);
  return board == nullptr ? nullptr : &std::get<0>(*board).data;
}

Result<ActionResponse> set_config(Pump& pump, const action::KestrixSetConfig& action) {
  kestrix_protocol::set_config::Commands commands;
  if (action.command.base.name) {
    auto name = kx_protocol::encoding::Text32::from(action.command.base.name->view());
    // A name that cannot be encoded as `Text32` fails here, before any frame is sent.
    if (!name) return std::unexpected(common::error::Error{kx_protocol::error::Error::encoding(name.error())});
    commands.name = *name;
  }
  // The static and scaling lists go out uncut; only the name is re-encoded.
  commands.stat = action.command.stat;
  commands.scaling = action.command.config;
  return send(pump.inner.base, commands, action.device_id, id::SET_CONFIG);
}

// A zero or non-finite scale would make the divisions below infinite or NaN, so either one rejects
// the report.
bool usable_divisor(float value) { return value != 0.0f && std::isfinite(value); }

Result<UpdateResponse> status(Pump& pump, const kx_protocol::protocol::v1::CommandV1& frame) {
  auto report = decode<kestrix_protocol::status::Commands>(frame);
  if (!report) return std::unexpected(std::move(report.error()));
  auto& live = pump.inner.live;
  const StepperMotors* scaling = stepper_motors(pump.inner.config);
  // With no stepper config, `scaled` is 0, so any report entry is refused as invalid finite
  // params.
  const std::size_t scaled = scaling == nullptr ? 0 : scaling->size();
  for (std::size_t i = 0; i < report->size(); ++i) {
    // A report longer than the live list is refused, but the channels before it already hold their
    // new values, since `live` is written in place.
    if (i >= live.size()) return std::unexpected(invalid_index(live.size()));
    const auto invalid_finite = peristaltic_error(kx_protocol::device::pump::peristaltic::StartParamsErrorKind::InvalidFiniteParams);
    if (i >= scaled) return std::unexpected(invalid_finite);
    const auto& motor = (*scaling)[i];
    // A scaling set to 0 from outside would turn the report into infinities.
    if (!usable_divisor(motor.rev_per_ml) || !usable_divisor(motor.steps_per_rev)) return std::unexpected(invalid_finite);
    const auto& entry = (*report)[i];
    // For example, 4800 steps at 200 steps/rev and 24 rev/mL gives 4800 / 200 / 24 = 1 mL.
    const float ml_done = static_cast<float>(entry.position_steps) / motor.steps_per_rev / motor.rev_per_ml;
    // For example, 48 rpm at 24 rev/mL gives 2 mL/min.
    const float ml_min = entry.speed_rpm / motor.rev_per_ml;
    // Even with usable divisors, extreme inputs can overflow a float, so the results are checked
    // once more.
    if (!std::isfinite(ml_done) || !std::isfinite(ml_min)) return std::unexpected(unusable_frame());
    live[i].status = entry.status;
    live[i].ml_done = ml_done;
    live[i].ml_min = ml_min;
  }
  return UpdateResponse{std::nullopt, id::STATUS, false};
}

}  // namespace

namespace config {

peristaltic::Config new_stepper_motor(ProtocolVersion protocol, std::size_t channels) {
  // `StepperMotors(channels)` value-initialises one entry per channel.
  peristaltic::types::kestrix::config::Config board{ConfigT<StepperMotors>{protocol, StepperMotors(channels)}};
  return peristaltic::Config{std::move(board)};
}

void update_from_stepper_motor_commands(peristaltic::Config& config, const kestrix_protocol::scaling::Commands& commands) {
  StepperMotors* motors = stepper_motors(config);
  if (motors == nullptr) return;
  // Stops at whichever is shorter, the received list or the configured channels.
  for (std::size_t i = 0; i < commands.entries.size() && i < motors->size(); ++i) {
    const auto& entry = commands.entries[i];
    // An absent entry leaves that channel's scaling as it was; within an entry, only the fields
    // given replace stored ones.
    if (!entry) continue;
    if (entry->rev_per_ml) (*motors)[i].rev_per_ml = *entry->rev_per_ml;
    if (entry->steps_per_rev) (*motors)[i].steps_per_rev = *entry->steps_per_rev;
  }
}

}  // namespace config

// Dispatches on the action's alternative. Any set-config not handled above, such as another
// family's, falls to the catch-all and is refused. UpdateRecord sends nothing and reports a
// change.
Result<ActionResponse> handle_action(Pump& pump, action::Action action) {
  return std::visit(
      common::types::Overloaded{
          [&](const action::KestrixSetConfig& a) { return set_config(pump, a); },
          [&](const action::Start& a) { return board::start(pump, a, family); },
          [&](const action::Stop& a) { return board::stop(pump, a, family); },
          [&](const action::ChangeSpeed& a) { return board::change_speed(pump, a, family); },
          [&](const action::KestrixSetCalibration& a) {
            // This calibration action nests its command one level deeper, under `a.action`; it is
            // sent uncut.
            return send(pump.inner.base, a.action.command.commands, a.action.device_id, id::pump::CALC_FREQUENCY);
          },
          [&](const action::MasterFlexSetCalibration&) -> Result<ActionResponse> {
            // A MasterFlex calibration cannot run on this board and is refused with the action's
            // text.
            return std::unexpected(board::refused(family, "set_calibration", action));
          },
          [&](const action::UpdateRecord&) -> Result<ActionResponse> { return ActionResponse{std::nullopt, true}; },
          [&](const auto&) -> Result<ActionResponse> { return std::unexpected(board::refused(family, "set_config", action)); },
      },
      action.value);
}

Result<UpdateResponse> update(Pump& pump, const common::interface::InterfaceMessage& message) {
  auto frame = parse_frame(message);
  if (!frame) return std::unexpected(std::move(frame.error()));
  // Routes by the frame's command id; a frame that fails to parse returned earlier.
  switch (frame->markers.command) {
    case id::SET_CONFIG:
      return board::set_config_echo<kestrix_protocol::set_config::Commands>(pump, *frame,
                                                                             config::update_from_stepper_motor_commands);
    case id::STATUS: return status(pump, *frame);
    case id::pump::START: return board::start_echo(pump, *frame);
    case id::pump::STOP: return board::stop_echo(pump, *frame);
    // Unknown ids are accepted, reported with their own id, and flagged as no change.
    default: return UpdateResponse{std::nullopt, frame->markers.command, false};
  }
}

}  // namespace kx_devices::pump::peristaltic::types::kestrix
