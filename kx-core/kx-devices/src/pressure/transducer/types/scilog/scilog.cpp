/*
 * Drives a SciLog pressure sensor. handle_action sends a rename for SetConfig, records for
 * UpdateRecord and refuses the rest. update reads frames, taking a rename from a set-config answer
 * and a reading per channel from a status frame. Each reading is converted into torr with
 * torr_per_unit before it is stored.
 */
#include "kx-core/kx-devices/src/pressure/transducer/types/scilog/scilog.h"

#include "kx-core/common/types/overloaded.h"
#include "kx-core/kx-devices/src/lib/action.h"
#include "kx-core/kx-devices/src/lib/board_link.h"
#include "kx-core/kx-devices/src/pressure/transducer/sim_values.h"

namespace kx_devices::pressure::transducer::types::scilog {

using kx_types::device::ActionResponse;
using kx_types::device::Result;
using kx_types::device::UpdateResponse;

namespace {

common::error::protocol_device::ProtocolDeviceError unknown_unit() {
  using namespace common::error::protocol_device;
  // The error used when a reading's unit has no entry in torr_per_unit.
  return ProtocolDeviceError{OtherError{Family::Pressure, "UnrecognizedPressureUnits"}};
}

}  // namespace

Result<ActionResponse> handle_action(PressureTransducer& transducer, action::Action action,
                                     const nlohmann::json& json) {
  return std::visit(common::types::Overloaded{
                        [&](const action::SetConfig& a) {
                          return board::send_name_only_set_config(transducer.inner.base, a.device_id, a.command);
                        },
                        [&](const action::UpdateRecord& a) -> Result<ActionResponse> {
                          if (a.record) transducer.update_recordable(*a.record);
                          return ActionResponse{std::nullopt, true};
                        },
                        [&](const auto&) -> Result<ActionResponse> { return std::unexpected(refused_action(json)); },
                    },
                    action.value);
}

Result<UpdateResponse> update(PressureTransducer& transducer, const common::interface::InterfaceMessage& message) {
  auto frame = board::parse_frame(message);
  if (!frame) return std::unexpected(std::move(frame.error()));
  switch (frame->markers.command) {
    case board::set_config_command: return board::take_name_answer(transducer.inner.base, *frame);
    case board::status_command: {
      auto status = board::decode<kx_protocol::command::pressure::transducer::status::Commands>(*frame);
      if (!status) return std::unexpected(std::move(status.error()));
      auto& live = transducer.inner.live;
      auto walked = board::walk(live.size(), *status,
                                [&](std::size_t i, const kx_protocol::command::Reading& reading) -> Result<void> {
                                  // torr_per_unit turns the reading into torr: a reading of 2 atm
                                  // (unit code 2) becomes 2 × 760 = 1520 torr. A unit with no
                                  // entry yields unknown_unit().
                                  auto torr = board::in_model_unit(reading, torr_per_unit, unknown_unit());
                                  // A conversion error skips this channel's write and is passed
                                  // back through walk to the caller.
                                  if (!torr) return std::unexpected(std::move(torr.error()));
                                  live[i].value = *torr;
                                  return {};
                                });
      if (!walked) return std::unexpected(std::move(walked.error()));
      // Answers with the handled status command.
      return UpdateResponse{std::nullopt, frame->markers.command, false};
    }
    default: return board::ignored(*frame);
  }
}

}  // namespace kx_devices::pressure::transducer::types::scilog
