/*
 * The non-template parts of the board link: taking a frame out of a message, the invalid-index
 * error, sending the name-only set-config command, and taking its answer.
 */
#include "kx-core/kx-devices/src/lib/board_link.h"

#include "kx-core/common/action/set_config_conversion.h"
#include "kx-core/kx-protocol/command/types/common/set_config.h"

namespace kx_devices::board {

Result<CommandV1> parse_frame(const common::interface::InterfaceMessage& message) {
  const auto* frame = common::interface::frame_of(message);
  std::span<const std::uint8_t> bytes;
  // A message with no frame leaves the span empty, so its error comes from parse_command on empty
  // input, lifted into the common error type.
  if (frame != nullptr) bytes = frame->bytes();
  return common::error::lift(kx_protocol::protocol::v1::parse_command(bytes));
}

common::error::Error invalid_index(std::size_t channels) {
  return common::error::Error{common::device::error::Error{common::device::error::InvalidIndex{channels}}};
}

Result<ActionResponse> send_name_only_set_config(const common::device::DeviceBase& base, std::uint8_t node_id,
                                                 const common::action::CommonSetConfig& command) {
  // A conversion failure is returned before any frame is encoded, so nothing is sent.
  auto record = common::action::to_common_set_config(command);
  if (!record) return std::unexpected(std::move(record.error()));
  return send(base, node_id, set_config_command, *record);
}

Result<UpdateResponse> take_name_answer(common::device::DeviceBase& base, const CommandV1& command) {
  auto answer = decode<kx_protocol::command::types::common::set_config::Commands>(command);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // The device name changes only when the answer carries a name, yet the response always reports
  // the device as changed.
  if (answer->name) base.set_name(answer->name->view());
  return UpdateResponse{std::nullopt, command.markers.command, true};
}

}  // namespace kx_devices::board
