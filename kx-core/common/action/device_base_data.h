#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kx-core/common/device/base.h"
#include "kx-core/common/interface/interface.h"

namespace common::action {

// The identity change a set-config action asks of a device; an absent member asks for none.
struct DeviceBaseData {
  // Read into a device text: a name longer than 32 bytes is refused at reading rather than
  // leaving the device nameless or reaching a device board that cannot store it.
  std::optional<device::DeviceText> name;
  std::optional<std::uint64_t> size;  // the new channel count
  std::optional<interface::Interface> interface;

  friend bool operator==(const DeviceBaseData&, const DeviceBaseData&) = default;
};

std::string debug_string(const DeviceBaseData& data);

}  // namespace common::action
