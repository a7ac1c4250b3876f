#pragma once
// What a device kind tells the framework about itself. Every kind keeps everything of its own in
// its folder (src/<kind>/):
//   records.h/.cpp  its JSON records (Live, Static, Recordable, Config and the board
//                   configurations), compiled once in records.cpp;
//   device.h/.cpp   its model: a Channelled<Traits> (channelled.h) that adds handle_action,
//                   update and the kind's other own operations;
//   kind.h/.cpp     `const KindRegistration& registration();`, defined there.
// lib/kinds.cpp names each kind's registration once. A kind joins the factory by giving `create`
// in its registration, and the lifecycle hooks by giving `after_add` / `before_delete` (with
// `children`); nothing outside its folder changes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kx-core/common/device/kinds.h"
#include "kx-core/kx-json/error.h"
#include "kx-core/kx-types/device/device_list.h"

namespace kx_events::events::messages {
struct AddDeviceMessage;
}

namespace kx_devices {

using AddDeviceMessage = kx_events::events::messages::AddDeviceMessage;
using kx_types::device::DeviceAddition;
using kx_types::device::DeviceObj;

// The devices a new device brings with it, each with the addition that gives it its place.
using AddedDevices = std::optional<std::vector<std::pair<DeviceObj, DeviceAddition>>>;

struct KindRegistration {
  common::device::kinds::Type type = common::device::kinds::Type::Unknown;
  // Reads the kind's tagged device record (the registry's reader entry).
  kx_json::Result<std::unique_ptr<kx_types::device::Device>> (*read)(const nlohmann::json& record) = nullptr;
  // Builds a new device from an add-device message whose channel count is at most
  // max_channels; null while the factory does not make the kind.
  std::unique_ptr<kx_types::device::Device> (*create)(const AddDeviceMessage& message) = nullptr;
  // Runs right after the device joined a list (under its write lock); null: nothing.
  AddedDevices (*after_add)(kx_types::device::Device& device, const AddDeviceMessage& message) = nullptr;
  // Runs before the device leaves a list: the ids that go with it; null: none.
  std::optional<std::vector<std::uint8_t>> (*before_delete)(kx_types::device::Device& device) = nullptr;
  // How many devices a new device of the kind will bring in after_add, for the list to keep their
  // ids free; null: none.
  std::size_t (*children)(const kx_types::device::Device& device) = nullptr;
};

}  // namespace kx_devices
