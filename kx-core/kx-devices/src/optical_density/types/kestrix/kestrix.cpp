/*
 * Connects the board-backed optical-density probe to v1 frames, turning user actions into
 * set-config commands and the board's frames back into probe state. update parses a frame and
 * branches on its command marker. A set-config answer may rename the probe, replaces stored
 * calibration points and refits every channel. A status frame fills the transmitted and 90-degree
 * counts and converts the transmitted count into OD and McFarland through each channel's fits.
 * Both paths reach the calibration only when the probe's config holds the board alternative; under
 * Sim no points or fits are touched.
 */
#include "kx-core/kx-devices/src/optical_density/types/kestrix/kestrix.h"

#include <cmath>
#include <string>

#include "kx-core/common/action/calibration.h"
#include "kx-core/common/action/set_config_conversion.h"
#include "kx-core/common/types/overloaded.h"
#include "kx-core/kx-devices/src/lib/action.h"
#include "kx-core/kx-devices/src/lib/board_link.h"
#include "kx-core/kx-devices/src/optical_density/types/kestrix/calibration.h"
#include "kx-core/kx-protocol/command/types/optical_density/kestrix.h"

namespace kx_devices::optical_density::types::kestrix {

using kx_types::device::ActionResponse;
using kx_types::device::Result;
using kx_types::device::UpdateResponse;
namespace protocol = kx_protocol::command::types::optical_density::kestrix;

namespace {

// Returns null under a Sim config; otherwise it points at the calibration vector inside the only
// ConfigT alternative, so callers edit it in place.
std::vector<config::KestrixConfig>* channel_configs(OpticalDensityProbe& probe) {
  auto* board = std::get_if<config::Config>(&probe.inner.config);
  if (board == nullptr) return nullptr;
  return &std::get<0>(*board).data;
}

// A name conversion error is returned as it stands. A config that is absent or not an array sends
// the name with no update. A failed point conversion becomes an invalid_action error, so the
// action fails rather than dropping the calibration.
Result<protocol::set_config::Commands> set_config_command(const action::SetConfig& action) {
  auto name_only = common::action::to_common_set_config(action.command);
  if (!name_only) return std::unexpected(std::move(name_only.error()));
  protocol::set_config::Commands command;
  command.name = name_only->name;
  const auto& table = action.command.config;
  if (table && table->is_array()) {
    auto update = common::action::convert_to_calibration_point_update(table->get<std::vector<nlohmann::json>>());
    if (!update) {
      return std::unexpected(
          common::error::Error{common::action::error::invalid_action(std::string{common::action::to_string(update.error())})});
    }
    command.update = *update;
  }
  return command;
}

// Returns false at the first point in any channel whose tx, od or McFarland value is infinite or
// NaN; an empty answer counts as finite.
bool finite(const protocol::StoredConfig& stored) {
  for (const auto& channel : stored) {
    for (const auto& point : channel) {
      if (!std::isfinite(point.tx) || !std::isfinite(point.od) || !std::isfinite(point.mcfarland)) return false;
    }
  }
  return true;
}

Result<UpdateResponse> take_set_config_answer(OpticalDensityProbe& probe, const kx_protocol::protocol::v1::CommandV1& frame) {
  auto answer = board::decode<protocol::set_config::Commands>(frame);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // Points are written with the device; one JSON cannot carry would make its record unreadable.
  if (answer->stored && !finite(*answer->stored)) {
    return std::unexpected(common::error::Error{common::error::Custom{"Invalid calibration point: not a finite number"}});
  }
  // The rename comes only after the finiteness check, so a rejected answer changes nothing on the
  // probe.
  if (answer->name) probe.inner.base.set_name(answer->name->view());
  if (auto* configs = channel_configs(probe)) {
    if (answer->stored) {
      // Copies only as many channels as the probe, its configs and the answer all have; for
      // example, 4 probe channels, 4 configs and 3 stored channels copy channels 0 to 2.
      const std::size_t shared = std::min({probe.size(), configs->size(), answer->stored->size()});
      for (std::size_t i = 0; i < shared; ++i) (*configs)[i].points = (*answer->stored)[i];
    }
    // Every channel is refitted, including those the answer did not touch; fit keeps a curve
    // unchanged when its usable points are too few or the fit fails.
    for (auto& channel : *configs) config::fit_polynomials(channel);
  }
  return UpdateResponse{std::nullopt, frame.markers.command, true};
}

Result<UpdateResponse> take_status(OpticalDensityProbe& probe, const kx_protocol::protocol::v1::CommandV1& frame) {
  auto status = board::decode<protocol::status::Commands>(frame);
  if (!status) return std::unexpected(std::move(status.error()));
  auto& live = probe.inner.live;
  const auto* configs = channel_configs(probe);
  // An entry's second value is the transmitted count, its third the 90-degree count.
  auto walked = board::walk(live.size(), *status, [&](std::size_t i, const protocol::status::Command& entry) -> Result<void> {
    // The counts are assigned even when absent, so an empty entry clears them. OD and McFarland
    // are recomputed only when a transmitted count is present; otherwise they keep their previous
    // values.
    live[i].transmitted = entry.od;
    live[i].ninety_deg = entry.mcfarland;
    // When the probe has more live channels than calibration configs, the extra channels get
    // counts but no converted OD or McFarland.
    if (entry.od && configs != nullptr && i < configs->size()) {
      const auto& calibration = (*configs)[i];
      live[i].od = config::evaluate(calibration.od_tx_fit, *entry.od);
      live[i].mcfarland = config::evaluate(calibration.mcfarland_tx_fit, *entry.od);
    }
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return UpdateResponse{std::nullopt, frame.markers.command, false};
}

}  // namespace

// SetConfig forwards a command to the board, UpdateRecord is handled locally, and SetSimParams is
// refused with the raw action JSON.
Result<ActionResponse> handle_action(OpticalDensityProbe& probe, action::Action action, const nlohmann::json& json) {
  return std::visit(common::types::Overloaded{
                        [&](const action::SetConfig& a) -> Result<ActionResponse> {
                          auto command = set_config_command(a);
                          if (!command) return std::unexpected(std::move(command.error()));
                          // The probe's own points are not changed here; they are replaced only
                          // when the board's set-config answer arrives through update.
                          return board::send(probe.inner.base, a.device_id, board::set_config_command, *command);
                        },
                        [&](const action::SetSimParams&) -> Result<ActionResponse> {
                          return std::unexpected(refused_action(json));
                        },
                        [&](const action::UpdateRecord& a) -> Result<ActionResponse> {
                          // A missing record is acknowledged the same way as a present one.
                          if (a.record) probe.update_recordable(*a.record);
                          return ActionResponse{std::nullopt, true};
                        },
                    },
                    action.value);
}

Result<UpdateResponse> update(OpticalDensityProbe& probe, const common::interface::InterfaceMessage& message) {
  auto frame = board::parse_frame(message);
  if (!frame) return std::unexpected(std::move(frame.error()));
  switch (frame->markers.command) {
    case board::set_config_command: return take_set_config_answer(probe, *frame);
    case board::status_command: return take_status(probe, *frame);
    // Any other command marker goes to board::ignored instead of failing the update.
    default: return board::ignored(*frame);
  }
}

}  // namespace kx_devices::optical_density::types::kestrix
