#pragma once
// Frames between the hub and a filtration controller. Commands go to the controller itself (node
// = the virtual device's id, over its interface); what the controller reports is passed on to the
// children as frames that look as if each child had sent them (node = virtual id + position).

#include <cstdint>
#include <optional>

#include "kx-core/common/device/base.h"
#include "kx-core/common/error/error.h"
#include "kx-core/common/interface/message.h"
#include "kx-core/kx-devices/src/lib/board_link.h"
#include "kx-core/kx-protocol/encoding/payload.h"
#include "kx-core/kx-protocol/encoding/text.h"
#include "kx-core/kx-types/device/responses.h"

namespace kx_devices::virtual_device::types::kestrix_tff {

// The id of the child at `position`, in 8 bits as the controller counts.
inline std::uint8_t child_id(std::uint8_t controller_id, std::uint8_t position) {
  return static_cast<std::uint8_t>(controller_id + position);
}

// A set-config action's name as the controller's text (absent stays absent).
inline common::error::Result<std::optional<kx_protocol::encoding::Text32>> controller_name(
    const std::optional<common::device::DeviceText>& name) {
  if (!name) return std::optional<kx_protocol::encoding::Text32>{};
  auto text = kx_protocol::encoding::Text32::from(name->view());
  if (!text) return std::unexpected(common::error::Error{kx_protocol::error::Error::encoding(text.error())});
  return std::optional<kx_protocol::encoding::Text32>{*text};
}

// The reply of a child's action: `record` sent to the controller as `command`, one message.
template <class T>
common::error::Result<kx_types::device::ActionResponse> send_to_controller(const common::device::DeviceBase& controller,
                                                                           std::uint16_t command, const T& record) {
  return board::send(controller, controller.device_id, command, record);
}

// `record` as command `command` from the child at `position`, wrapped like the controller's own
// messages (its owner and interface) but carrying the child's id.
template <class T>
common::error::Result<common::interface::InterfaceMessage> child_frame(const common::device::DeviceBase& controller,
                                                                       std::uint8_t position, std::uint16_t command,
                                                                       const T& record) {
  const std::uint8_t child = child_id(controller.device_id, position);
  auto frame = kx_protocol::encoding::encode_frame(record, child, command);
  if (!frame) return std::unexpected(common::error::Error{std::move(frame.error())});
  common::device::DeviceBase addressed = controller;
  addressed.device_id = child;
  return common::interface::message_for_device(addressed, std::move(*frame));
}

}  // namespace kx_devices::virtual_device::types::kestrix_tff
