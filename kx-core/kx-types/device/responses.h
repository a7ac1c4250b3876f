#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kx-core/common/interface/message.h"

namespace kx_types::device {

using common::interface::InterfaceMessage;

// The successful outcome of a device's handle_action.
struct ActionResponse {
  std::optional<std::vector<InterfaceMessage>> messages;  // frames for the device; absent: none
  bool changed = false;  // the device's JSON form changed and is pushed to the user

  static ActionResponse from_message(InterfaceMessage message) {
    return ActionResponse{std::vector<InterfaceMessage>{std::move(message)}, false};
  }

  friend bool operator==(const ActionResponse&, const ActionResponse&) = default;
};

// The successful outcome of a device's update.
struct UpdateResponse {
  std::optional<std::vector<InterfaceMessage>> messages;  // follow-up frames for other devices
  std::optional<std::uint16_t> command;                   // the command id of the applied frame
  bool changed = false;

  friend bool operator==(const UpdateResponse&, const UpdateResponse&) = default;
};

}  // namespace kx_types::device
