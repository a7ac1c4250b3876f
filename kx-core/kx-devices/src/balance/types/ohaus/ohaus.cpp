/*
 * Drives an Ohaus balance through v1 frames. Each action becomes at most one outgoing frame built
 * by the board helpers. Each incoming frame is parsed and switched on its command id, then applied
 * either to the balance's name or to its per-channel weights, converted to grams through
 * grams_per_unit.
 */
#include "kx-core/kx-devices/src/balance/types/ohaus/ohaus.h"

#include "kx-core/common/types/overloaded.h"
#include "kx-core/kx-devices/src/balance/sim_values.h"
#include "kx-core/kx-devices/src/lib/action.h"
#include "kx-core/kx-devices/src/lib/board_link.h"

namespace kx_devices::balance::types::ohaus {

using kx_types::device::ActionResponse;
using kx_types::device::Result;
using kx_types::device::UpdateResponse;

namespace {

constexpr std::uint16_t tare_command = 0x101;
constexpr std::uint16_t zero_command = 0x103;

// The error for a status unit code that has no factor in grams_per_unit, that is, a code of 6 or
// more.
common::error::protocol_device::ProtocolDeviceError unknown_unit() {
  using namespace common::error::protocol_device;
  return ProtocolDeviceError{OtherError{Family::Balance, "UnrecognizedWeightUnits"}};
}

}  // namespace

Result<ActionResponse> handle_action(Balance& balance, action::Action action, const nlohmann::json& json) {
  const auto& base = balance.inner.base;
  // The channel count is read before the visit so that Tare and Zero lists are cut to it; entries
  // beyond the last channel are dropped, not refused.
  const std::size_t channels = balance.size();
  return std::visit(
      common::types::Overloaded{
          [&](const action::SetConfig& a) { return board::send_name_only_set_config(base, a.device_id, a.command); },
          [&](const action::Tare& a) {
            return board::send(base, a.device_id, tare_command, board::cut_to(a.command.commands, channels));
          },
          [&](const action::Zero& a) {
            return board::send(base, a.device_id, zero_command, board::cut_to(a.command.commands, channels));
          },
          [&](const action::SetSimParams&) -> Result<ActionResponse> {
            // The read Action no longer carries the original text, so the refusal is built from
            // the json passed in.
            return std::unexpected(refused_action(json));
          },
          [&](const action::UpdateRecord& a) -> Result<ActionResponse> {
            // Balance::handle_action answers UpdateRecord before calling here, so this branch runs
            // only when this function is called some other way.
            if (a.record) balance.update_recordable(*a.record);
            return ActionResponse{std::nullopt, true};
          },
      },
      action.value);
}

Result<UpdateResponse> update(Balance& balance, const common::interface::InterfaceMessage& message) {
  auto frame = board::parse_frame(message);
  if (!frame) return std::unexpected(std::move(frame.error()));
  switch (frame->markers.command) {
    case board::set_config_command: return board::take_name_answer(balance.inner.base, *frame);
    case board::status_command: {
      auto status = board::decode<kx_protocol::command::balance::status::Commands>(*frame);
      if (!status) return std::unexpected(std::move(status.error()));
      auto& live = balance.inner.live;
      // Worked example: a reading of value 2.0 with unit 1 stores 2.0 × 28.34952 = 56.69904 g. A
      // reading missing its value or unit clears the channel. An entry beyond the channels, or an
      // unknown unit, returns an error, but the channels before it keep their new values. Channels
      // with no entry keep their old ones.
      auto walked = board::walk(live.size(), *status,
                                [&](std::size_t i, const kx_protocol::command::Reading& reading) -> Result<void> {
                                  auto grams = board::in_model_unit(reading, grams_per_unit, unknown_unit());
                                  if (!grams) return std::unexpected(std::move(grams.error()));
                                  live[i].grams = *grams;
                                  return {};
                                });
      if (!walked) return std::unexpected(std::move(walked.error()));
      // A status frame reports its command id but does not mark the device changed, unlike a name
      // answer.
      return UpdateResponse{std::nullopt, frame->markers.command, false};
    }
    default: return board::ignored(*frame);
  }
}

}  // namespace kx_devices::balance::types::ohaus
