#include "kx-core/common/device/base.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace common::device {

DeviceBase DeviceBase::from_type(kinds::Type type) {
  DeviceBase base;
  base.type.assign(kinds::as_str(type));
  return base;
}

std::string default_device_name(std::string_view type_name, std::uint8_t device_id) {
  return fmt::format("{}_{:02}", type_name, device_id);
}

namespace {

template <class Json>
Json write(const DeviceBase& base) {
  Json out = Json::object();
  out["name"] = base.name.view();
  out["type"] = base.type.view();
  out["device_id"] = base.device_id;
  out["user_id"] = types::user::to_string(base.user_id);
  out["interface"] = interface::code_of(base.interface);
  out["virtual_device_id"] = base.virtual_device_id ? Json(*base.virtual_device_id) : Json(nullptr);
  return out;
}

}  // namespace

nlohmann::ordered_json to_json_value(const DeviceBase& base) { return write<nlohmann::ordered_json>(base); }

void to_json(nlohmann::ordered_json& out, const DeviceBase& base) { out = write<nlohmann::ordered_json>(base); }

void to_json(nlohmann::json& out, const DeviceBase& base) { out = write<nlohmann::json>(base); }

std::string debug_string(const DeviceBase& base) {
  return fmt::format(
      "DeviceBase {{ name: \"{}\", type: \"{}\", device_id: {}, user_id: {}, interface: {}, virtual_device_id: {} }}",
      base.name.view(), base.type.view(), base.device_id, types::user::debug_string(base.user_id),
      interface::debug_string(base.interface),
      base.virtual_device_id ? fmt::format("Some({})", *base.virtual_device_id) : std::string{"None"});
}

}  // namespace common::device
