/*
 * Formats the records DeviceHal names in its log lines as text with fmt: a device mapping by its
 * size, type and kind, a recordable update with its user, device and every data entry, and a TCP
 * socket message with its address, user and data dumped as JSON.
 */
#include "kx-bg/src/device_hal/debug.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kx_bg::device_hal {

std::string debug_string(const common::device::DeviceMapping& mapping) {
  return fmt::format("DeviceMapping {{ size: {}, type: {}, kind: {} }}", mapping.size,
                     common::device::kinds::debug_string(mapping.type), mapping.kind);
}

std::string debug_string(const kx_events::events::messages::DeviceRecordableUpdatedMessage& message) {
  std::string data;
  for (const auto& [key, value] : message.data) {
    // A separator goes before every entry but the first, so an empty data map renders as empty
    // braces.
    if (!data.empty()) data += ", ";
    data += fmt::format("{}: {}", key, value.dump());
  }
  return fmt::format("DeviceRecordableUpdatedMessage {{ user_id: {}, device_id: {}, data: {{{}}} }}",
                     common::types::user::debug_string(message.user_id), message.device_id, data);
}

std::string debug_string(const kx_events::events::messages::RxTcpSocketMessage& message) {
  return fmt::format("RxTcpSocketMessage {{ client_address: {}, user_id: {}, data: {} }}",
                     kx_events::events::messages::to_string(message.client_address),
                     common::types::user::debug_string(message.user_id), nlohmann::json(message.data).dump());
}

}  // namespace kx_bg::device_hal
