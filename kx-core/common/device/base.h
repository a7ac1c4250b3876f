#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kx-core/common/device/kinds.h"
#include "kx-core/common/interface/interface.h"
#include "kx-core/common/types/fixed_text.h"
#include "kx-core/common/types/user.h"

namespace common::device {

inline constexpr std::size_t device_text_capacity = 32;
using DeviceText = types::FixedText<device_text_capacity>;

// The identity every device carries, whatever its kind: a plain value with no heap parts.
// The member order is the JSON key order.
struct DeviceBase {
  DeviceText name;
  DeviceText type;  // the kind's name text, for example "ph_probe"
  std::uint8_t device_id = 0;
  types::user::UserId user_id = types::user::UserId::lab();
  interface::Interface interface = interface::Interface::Sim;
  std::optional<std::uint8_t> virtual_device_id;  // the virtual device this device is a node of

  // The default record with the kind's name as its type; every kind name fits.
  static DeviceBase from_type(kinds::Type type);

  // A copy of the name as an ordinary text.
  std::string owned_name() const { return name.str(); }

  // A name longer than 32 bytes leaves the name empty rather than cut or stale: a cut name could
  // end inside a UTF-8 sequence, and keeping the old one would hide that the rename was refused.
  // Answers whether the name was taken.
  bool set_name(std::string_view new_name) { return name.assign(new_name); }

  friend bool operator==(const DeviceBase&, const DeviceBase&) = default;
};

// The name a device gets when it joins a list without one: the kind name, '_' and the id with at
// least two digits ("ph_probe_07", "ph_probe_123").
std::string default_device_name(std::string_view type_name, std::uint8_t device_id);

// The six keys in member order, "user_id" as a string, "interface" as its number and
// "virtual_device_id" as a number or null: the record declared in base_json.h.
nlohmann::ordered_json to_json_value(const DeviceBase& base);

// For logs: every member, in member order.
std::string debug_string(const DeviceBase& base);

}  // namespace common::device
