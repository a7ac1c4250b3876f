#pragma once
// The steps the two board families of the peristaltic pump share (the stepper-motor board and
// the MasterFlex mixed-signal pump): sending start, stop and change-speed commands, and taking
// in the set-config, start and stop echoes. A family differs in its name in refusals and in
// whether it cuts lists to the channel count before sending.

#include <string_view>

#include "kx-core/kx-devices/src/pump/common/wire.h"
#include "kx-core/kx-devices/src/pump/peristaltic/action.h"
#include "kx-core/kx-devices/src/pump/peristaltic/device.h"
#include "kx-core/kx-protocol/command/ids.h"

namespace kx_devices::pump::peristaltic::types::board {

struct Family {
  std::string_view name;  // "Kestrix", "MasterFlex"
  bool cut_lists = false;  // lists lose their entries past the last channel before they go out
};

using kx_types::device::ActionResponse;
using kx_types::device::UpdateResponse;

// The start list is applied to a copy of the live list first; only when every entry passes and
// the frame is made does the pump keep the copy and send it. A refused start changes nothing
// and sends nothing, so the pump never holds a mode or target its board did not receive.
Result<ActionResponse> start(Pump& pump, const action::Start& action, const Family& family);
// Sent as they are (cut for a family that cuts); nothing changes until the board reports.
Result<ActionResponse> stop(Pump& pump, const action::Stop& action, const Family& family);
Result<ActionResponse> change_speed(Pump& pump, const action::ChangeSpeed& action, const Family& family);

// "Invalid <family> <what> command " and the action: a set-config or set-calibration of the
// other family (only hand-made actions: the reader chooses by the configuration).
common::error::Error refused(const Family& family, std::string_view what, const action::Action& action);

// The start echo applies the list entry by entry (what passed before a refused entry stays);
// the stop echo only checks the list's length. Both: that command id, unchanged.
Result<UpdateResponse> start_echo(Pump& pump, const kx_protocol::protocol::v1::CommandV1& frame);
Result<UpdateResponse> stop_echo(Pump& pump, const kx_protocol::protocol::v1::CommandV1& frame);

// Whether every float a received record gives is finite; a pump refuses a frame that would put
// a value JSON cannot write into its records.
template <class T>
bool given_floats_finite(const T& record);

// The set-config echo: a given name renames the pump, the static list is applied (an entry past
// the last channel stops there, the name already taken), then `apply_scaling` takes the scaling
// list. Command id 1, changed.
template <class SetConfig, class ApplyScaling>
Result<UpdateResponse> set_config_echo(Pump& pump, const kx_protocol::protocol::v1::CommandV1& frame,
                                       ApplyScaling apply_scaling) {
  auto echo = decode<SetConfig>(frame);
  if (!echo) return std::unexpected(std::move(echo.error()));
  if (!given_floats_finite(echo->stat) || !given_floats_finite(echo->scaling)) return std::unexpected(unusable_frame());
  if (echo->name) pump.inner.base.set_name(echo->name->view());
  if (auto ok = pump.update_from_stat_commands(echo->stat); !ok) return std::unexpected(std::move(ok.error()));
  apply_scaling(pump.inner.config, echo->scaling);
  return UpdateResponse{std::nullopt, kx_protocol::command::id::SET_CONFIG, true};
}

}  // namespace kx_devices::pump::peristaltic::types::board

#include "kx-core/kx-devices/src/pump/peristaltic/types/board_impl.h"
