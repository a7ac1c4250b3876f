/*
 * Runs the MasterFlex pump on the mixed-signal interface. `handle_action` maps each action to a
 * frame: set-config is built here, start, stop and change-speed go through the shared board steps
 * without list cutting, and calibration is sent as given. `update` routes frames by command id.
 * The status report is copied into the live list as reported, with no scaling applied. The
 * set-config echo merges calibration through `config::update_from_mixed_signal_commands`.
 */
#include "kx-core/kx-devices/src/pump/peristaltic/types/masterflex/mixed_signal/v1.h"

#include <cmath>

#include "kx-core/common/types/overloaded.h"
#include "kx-core/kx-devices/src/pump/peristaltic/types/board.h"
#include "kx-core/kx-devices/src/pump/peristaltic/types/masterflex/config.h"
#include "kx-core/kx-protocol/command/pump/status.h"

namespace kx_devices::pump::peristaltic::types::masterflex::mixed_signal::v1 {

namespace {

namespace id = kx_protocol::command::id;
namespace masterflex_protocol = kx_protocol::command::types::pump::peristaltic::masterflex;
using kx_types::device::ActionResponse;
using kx_types::device::Result;
using kx_types::device::UpdateResponse;

// This family sends lists at their given length.
constexpr board::Family family{"MasterFlex", false};

Result<ActionResponse> set_config(Pump& pump, const action::MasterFlexSetConfig& action) {
  masterflex_protocol::set_config::Commands commands;
  if (action.command.base.name) {
    auto name = kx_protocol::encoding::Text32::from(action.command.base.name->view());
    // A name that does not encode as `Text32` fails before sending.
    if (!name) return std::unexpected(common::error::Error{kx_protocol::error::Error::encoding(name.error())});
    commands.name = *name;
  }
  // Static and calibration lists are passed through unchanged.
  commands.stat = action.command.stat;
  commands.scaling = action.command.config;
  return send(pump.inner.base, commands, action.device_id, id::SET_CONFIG);
}

Result<UpdateResponse> status(Pump& pump, const kx_protocol::protocol::v1::CommandV1& frame) {
  // Uses the common pump status layout, not a board-specific one.
  auto report = decode<kx_protocol::command::pump::status::Commands>(frame);
  if (!report) return std::unexpected(std::move(report.error()));
  auto& live = pump.inner.live;
  for (std::size_t i = 0; i < report->size(); ++i) {
    // A report with more entries than channels fails, but the entries before it are already
    // written.
    if (i >= live.size()) return std::unexpected(invalid_index(live.size()));
    const auto& entry = (*report)[i];
    // The pump refuses values JSON cannot write, so a non-finite volume or rate rejects the frame
    // at that entry.
    if (!std::isfinite(entry.volume_done) || !std::isfinite(entry.rate)) return std::unexpected(unusable_frame());
    live[i].ml_done = entry.volume_done;
    live[i].ml_min = entry.rate;
    live[i].status = entry.status;
  }
  return UpdateResponse{std::nullopt, id::STATUS, false};
}

}  // namespace

// Dispatches on the action's alternative. Any set-config other than MasterFlex's reaches the
// catch-all and is refused. UpdateRecord sends nothing and reports a change.
Result<ActionResponse> handle_action(Pump& pump, action::Action action) {
  return std::visit(
      common::types::Overloaded{
          [&](const action::MasterFlexSetConfig& a) { return set_config(pump, a); },
          [&](const action::Start& a) { return board::start(pump, a, family); },
          [&](const action::Stop& a) { return board::stop(pump, a, family); },
          [&](const action::ChangeSpeed& a) { return board::change_speed(pump, a, family); },
          [&](const action::MasterFlexSetCalibration& a) {
            // The calibration list goes to the node named by the action's device id, as given.
            return send(pump.inner.base, a.command.commands, a.device_id, id::pump::SET_CALIBRATION);
          },
          [&](const action::KestrixSetCalibration&) -> Result<ActionResponse> {
            // A stepper-board calibration has no meaning here and is refused.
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
  // Parse failures returned above; unknown ids are accepted and flagged as no change.
  switch (frame->markers.command) {
    case id::SET_CONFIG:
      return board::set_config_echo<masterflex_protocol::set_config::Commands>(pump, *frame,
                                                                                config::update_from_mixed_signal_commands);
    case id::STATUS: return status(pump, *frame);
    case id::pump::START: return board::start_echo(pump, *frame);
    case id::pump::STOP: return board::stop_echo(pump, *frame);
    default: return UpdateResponse{std::nullopt, frame->markers.command, false};
  }
}

}  // namespace kx_devices::pump::peristaltic::types::masterflex::mixed_signal::v1
