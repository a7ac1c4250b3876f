/*
 * Drives the pH board. handle_action turns an action into a frame for the board or a refusal.
 * update reads the board's frames, taking a rename from a set-config answer and each channel's pH
 * from a status frame. Both work through the shared board helpers and the probe's base.
 */
#include "kx-core/kx-devices/src/ph/types/kestrix/kestrix.h"

#include "kx-core/common/types/overloaded.h"
#include "kx-core/kx-devices/src/lib/action.h"
#include "kx-core/kx-devices/src/lib/board_link.h"
#include "kx-core/kx-protocol/command/sensor/ph.h"

namespace kx_devices::ph::types::kestrix {

using kx_types::device::ActionResponse;
using kx_types::device::Result;
using kx_types::device::UpdateResponse;

namespace {

constexpr std::uint16_t set_calibration_command = 0x100;

}  // namespace

Result<ActionResponse> handle_action(PhProbe& probe, action::Action action, const nlohmann::json& json) {
  const auto& base = probe.inner.base;
  return std::visit(
      common::types::Overloaded{
          [&](const action::SetConfig& a) { return board::send_name_only_set_config(base, a.device_id, a.command); },
          [&](const action::SetCalibration& a) {
            // Calibration entries are cut to the probe's channel count before sending.
            return board::send(base, a.device_id, set_calibration_command,
                               board::cut_to(a.command.commands, probe.size()));
          },
          [&](const action::SetSimParams&) -> Result<ActionResponse> {
            // The refusal is built from the original JSON action, which is why that action is
            // passed in.
            return std::unexpected(refused_action(json));
          },
          [&](const action::UpdateRecord& a) -> Result<ActionResponse> {
            if (a.record) probe.update_recordable(*a.record);
            return ActionResponse{std::nullopt, true};
          },
      },
      action.value);
}

Result<UpdateResponse> update(PhProbe& probe, const common::interface::InterfaceMessage& message) {
  auto frame = board::parse_frame(message);
  // A message that is not a readable frame ends the update with the parser's error.
  if (!frame) return std::unexpected(std::move(frame.error()));
  switch (frame->markers.command) {
    case board::set_config_command: return board::take_name_answer(probe.inner.base, *frame);
    case board::status_command: {
      auto status = board::decode<kx_protocol::command::ph::status::Commands>(*frame);
      if (!status) return std::unexpected(std::move(status.error()));
      auto& live = probe.inner.live;
      // Each channel's value is replaced by its status entry, so an empty entry clears that
      // channel's reading.
      auto walked = board::walk(live.size(), *status, [&](std::size_t i, const std::optional<float>& ph) -> Result<void> {
        live[i].value = ph;
        return {};
      });
      if (!walked) return std::unexpected(std::move(walked.error()));
      // Answers with the status command it handled.
      return UpdateResponse{std::nullopt, frame->markers.command, false};
    }
    default: return board::ignored(*frame);
  }
}

}  // namespace kx_devices::ph::types::kestrix
