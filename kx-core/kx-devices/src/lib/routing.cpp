/*
 * Routes one JSON action. It reads the addressed id, resolves it to a virtual parent where needed,
 * and lets a virtual child check the action before its parent handles it. It returns the handler's
 * frames, change flag and id.
 */
#include "kx-core/kx-devices/src/lib/routing.h"

#include <nlohmann/json.hpp>

#include "kx-core/common/action/action.h"

namespace kx_devices {

namespace {

// An integer "device_id" from 0 to 255. A larger one addresses no device: cutting it to its low
// 8 bits would hand the action to another device (257 to device 1).
std::optional<std::uint8_t> addressed_id(const nlohmann::json& action) {
  if (!action.is_object()) return std::nullopt;
  auto found = action.find("device_id");
  if (found == action.end()) return std::nullopt;
  std::uint64_t id = 0;
  // Non-negative numbers can be stored as unsigned or as signed; the signed branch takes only
  // values of 0 or more, so -1 addresses nothing.
  if (found->is_number_unsigned()) {
    id = found->get<std::uint64_t>();
  } else if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    id = static_cast<std::uint64_t>(found->get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  // For example, 256 gives none, not device 0.
  if (id > 0xff) return std::nullopt;
  return static_cast<std::uint8_t>(id);
}

// Called only after addressed_id accepted the action, so `action` is an object here.
bool is_update_record(const nlohmann::json& action) {
  auto found = action.find("action");
  return found != action.end() && found->is_number_integer() &&
         found->get<std::int64_t>() == static_cast<std::int64_t>(common::action::ActionCode::UpdateRecord);
}

}  // namespace

common::error::Result<std::optional<RoutedResponse>> json_to_interface_message(const nlohmann::json& action,
                                                                                const kx_types::device::DeviceList& devices) {
  const auto addressed = addressed_id(action);
  if (!addressed) return std::nullopt;

  std::uint8_t handling = *addressed;
  {
    auto device = devices.get(*addressed);
    // A missing device is not an error: the answer is simply nothing.
    if (!device || !(*device)->device) return std::nullopt;
    const auto& base = (*device)->device->base();
    if (base.interface == common::interface::Interface::Virtual) {
      if (!base.virtual_device_id) {
        return std::unexpected(common::error::Error{
            common::device::error::Error{common::device::error::InvalidVirtualDeviceId{base.device_id}}});
      }
      handling = *base.virtual_device_id;
    }
  }

  // Only a virtual device's child makes the ids differ.
  if (handling != *addressed) {
    // A child removed since the read is skipped, and the parent still handles the action.
    if (auto child = devices.get_mut(*addressed); child && (*child)->device) {
      // The child's frames are dropped unless the action is UpdateRecord; only its error stops the
      // routing.
      auto checked = (*child)->device->handle_action(action, *addressed);
      if (!checked) return std::unexpected(std::move(checked.error()));
      if (is_update_record(action)) {
        return RoutedResponse{std::move(checked->messages), checked->changed, *addressed};
      }
    }
  }

  auto device = devices.get_mut(handling);
  if (!device || !(*device)->device) return std::nullopt;
  // The parent gets the child's id, not its own, so it acts on the addressed channel device.
  auto reply = (*device)->device->handle_action(action, *addressed);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return RoutedResponse{std::move(reply->messages), reply->changed, handling};
}

}  // namespace kx_devices
