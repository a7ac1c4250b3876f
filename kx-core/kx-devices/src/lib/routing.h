#pragma once
// Routing one JSON device action to the device model that handles it.
//
// The routing holds at most one device entry of the list at a time (a read, then one write, then
// another write), so a device's handle_action never runs with another device's lock held; a
// device removed between the steps is simply not found.

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kx-core/common/error/error.h"
#include "kx-core/common/interface/message.h"
#include "kx-core/kx-types/device/device_list.h"

namespace kx_devices {

// The answer of the device that handled an action.
struct RoutedResponse {
  std::optional<std::vector<common::interface::InterfaceMessage>> messages;  // frames to send
  bool changed = false;        // the device's JSON changed and is pushed to its owner
  std::uint8_t device_id = 0;  // the device whose handle_action answered

  friend bool operator==(const RoutedResponse&, const RoutedResponse&) = default;
};

// Nothing when "device_id" is not an integer from 0 to 255 or no device has that id. A child of a virtual device checks the action itself first (its error
// is the answer, its frames are dropped), then its parent handles it for the child's id; an
// UpdateRecord, which only switches the child's own recording, is answered by the child alone.
// A child whose parent id is missing: "Invalid Virtual Device Id".
common::error::Result<std::optional<RoutedResponse>> json_to_interface_message(const nlohmann::json& action,
                                                                                const kx_types::device::DeviceList& devices);

}  // namespace kx_devices
