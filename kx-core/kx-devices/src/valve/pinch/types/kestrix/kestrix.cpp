/*
 * Drives the pinch valve board. Actions become frames sent through the board link, and incoming
 * frames update the valve. SetConfig and SetPosition go to the action's device id, while
 * UpdateRecord is handled locally. Only status frames change live positions. Set-config answers go
 * to take_name_answer, and any other command goes to board::ignored.
 */
#include "kx-core/kx-devices/src/valve/pinch/types/kestrix/kestrix.h"

#include <cmath>

#include "kx-core/common/types/overloaded.h"
#include "kx-core/kx-devices/src/lib/board_link.h"
#include "kx-core/kx-protocol/command/valve/valve.h"

namespace kx_devices::valve::pinch::types::kestrix {

using kx_types::device::ActionResponse;
using kx_types::device::Result;
using kx_types::device::UpdateResponse;

namespace {

constexpr std::uint16_t set_position_command = 0x100;

// A position JSON cannot write (NaN or an infinity) would leave the valve's record unreadable.
common::error::Error not_a_position() {
  using namespace common::error::protocol_device;
  return common::error::Error{ProtocolDeviceError{OtherError{Family::Valve, "NonFinitePosition"}}};
}

}  // namespace

Result<ActionResponse> handle_action(PinchValve& valve, action::Action action) {
  const auto& base = valve.inner.base;
  return std::visit(common::types::Overloaded{
                        [&](const action::SetConfig& a) {
                          return board::send_name_only_set_config(base, a.device_id, a.command);
                        },
                        [&](const action::SetPosition& a) {
                          return board::send(base, a.device_id, set_position_command,
                                             board::cut_to(a.command.commands, valve.size()));
                        },
                        [&](const action::UpdateRecord& a) -> Result<ActionResponse> {
                          // Recording changes only when "record" is present; either way the
                          // response marks the valve changed.
                          if (a.record) valve.update_recordable(*a.record);
                          return ActionResponse{std::nullopt, true};
                        },
                    },
                    action.value);
}

Result<UpdateResponse> update(PinchValve& valve, const common::interface::InterfaceMessage& message) {
  auto frame = board::parse_frame(message);
  // A frame that fails to parse is returned as the error, and the valve is left untouched.
  if (!frame) return std::unexpected(std::move(frame.error()));
  switch (frame->markers.command) {
    case board::set_config_command: return board::take_name_answer(valve.inner.base, *frame);
    case board::status_command: {
      auto status = board::decode<kx_protocol::command::valve::pinch::status::Commands>(*frame);
      if (!status) return std::unexpected(std::move(status.error()));
      auto& live = valve.inner.live;
      // Each reported position is checked before it is stored. A non-finite value ends the walk
      // with that error, so channels already written keep their new positions and the rest keep
      // their old ones.
      auto walked = board::walk(live.size(), *status, [&](std::size_t i, float position) -> Result<void> {
        if (!std::isfinite(position)) return std::unexpected(not_a_position());
        live[i].position = position;
        return {};
      });
      if (!walked) return std::unexpected(std::move(walked.error()));
      return UpdateResponse{std::nullopt, frame->markers.command, false};
    }
    // Other commands are handed to board::ignored instead of being rejected here.
    default: return board::ignored(*frame);
  }
}

}  // namespace kx_devices::valve::pinch::types::kestrix
