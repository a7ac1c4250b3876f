/*
 * Builds default device identities and default names, and renders DeviceBase as JSON and as log
 * text.
 */
#include "kx-core/common/device/base.h"

#include <fmt/format.h>

#include "kx-core/common/device/base_json.h"

namespace common::device {

DeviceBase DeviceBase::from_type(kinds::Type type) {
  DeviceBase base;
  // Every kind name fits the 32-byte text, so the result of assign is not checked.
  base.type.assign(kinds::as_str(type));
  return base;
}

std::string default_device_name(std::string_view type_name, std::uint8_t device_id) {
  // {:02} pads to at least two digits: id 7 gives "ph_probe_07" and id 123 gives "ph_probe_123".
  return fmt::format("{}_{:02}", type_name, device_id);
}

// ordered_json keeps the record's member order instead of sorting the keys.
nlohmann::ordered_json to_json_value(const DeviceBase& base) { return kx_json::to_value(base); }

std::string debug_string(const DeviceBase& base) {
  return fmt::format(
      "DeviceBase {{ name: \"{}\", type: \"{}\", device_id: {}, user_id: {}, interface: {}, virtual_device_id: {} }}",
      base.name.view(), base.type.view(), base.device_id, types::user::debug_string(base.user_id),
      interface::debug_string(base.interface),
      base.virtual_device_id ? fmt::format("Some({})", *base.virtual_device_id) : std::string{"None"});
}

}  // namespace common::device
