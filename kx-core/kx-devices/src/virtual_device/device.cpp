/*
 * Carries out the virtual device's part of the device interface. generate_nodes, handle_action and
 * update each first check whether the config drives a system; with None they return no children,
 * refuse the action, or fail the update. Otherwise actions go to the kestrix_tff action handler
 * and controller reports go to the kestrix_tff splitter, both given the device's base so they can
 * address the children by their position above it. make builds a fresh device from an add-device
 * message, and child_ids gives the ids its children hold, worked out from number_devices.
 */
#include "kx-core/kx-devices/src/virtual_device/device.h"

#include <fmt/format.h>

#include "kx-core/common/device/base_json.h"
#include "kx-core/kx-devices/src/lib/action.h"
#include "kx-core/kx-devices/src/lib/channelled.h"
#include "kx-core/kx-devices/src/lib/factory.h"
#include "kx-core/kx-devices/src/virtual_device/children.h"
#include "kx-core/kx-devices/src/virtual_device/types/kestrix_tff/action/action.h"
#include "kx-core/kx-devices/src/virtual_device/types/kestrix_tff/split.h"
#include "kx-core/kx-events/events/messages.h"

namespace kx_devices::virtual_device {

namespace {

// True for any config alternative other than None; generate_nodes, handle_action, update and
// debug_text all branch on it.
bool drives_a_system(const config::Config& config) { return !std::holds_alternative<config::None>(config); }

}  // namespace

AddedDevices VirtualDevice::generate_nodes(const AddDeviceMessage& message) {
  // A None device returns nullopt without touching number_devices, so it stays 0 and child_ids
  // later yields no ids.
  if (!drives_a_system(config)) return std::nullopt;
  // Set to the full child count before any child is made, so child_ids covers every reserved
  // position even where the factory made nothing.
  number_devices = children.size();
  std::vector<std::pair<DeviceObj, DeviceAddition>> made;
  made.reserve(children.size());
  // child_messages yields one message per child in children.h order; an entry is pushed for each
  // one, so the vector's index still matches the child's position.
  for (auto& child : child_messages(base_, message.defaults)) {
    auto device = create_device(child);
    // An empty DeviceObj stands in for a child the factory could not make, so later children do
    // not shift down a position.
    made.emplace_back(device ? std::move(*device) : DeviceObj{},
                      DeviceAddition{child.user_id, child.device_id, child.name, child.virtual_device_id});
  }
  return made;
}

kx_types::device::Result<kx_types::device::ActionResponse> VirtualDevice::handle_action(const nlohmann::json& action,
                                                                                        std::uint8_t device_id) {
  // A None device has no controller to command, so the action is sent back as refused rather than
  // read.
  if (!drives_a_system(config)) return std::unexpected(refused_action(action));
  return types::kestrix_tff::action::handle_action(base_, action, device_id);
}

kx_types::device::Result<kx_types::device::UpdateResponse> VirtualDevice::update(const common::interface::InterfaceMessage& message) {
  if (!drives_a_system(config)) {
    return std::unexpected(
        common::error::Error{common::interface::error::Error{common::interface::error::VirtualDeviceError{}}});
  }
  // The splitter needs the base for the controller's id and interface, which it uses to address
  // each child's frame.
  return types::kestrix_tff::split(base_, message);
}

// The name comes from the base's type string, so it follows the kind set in make.
std::string VirtualDevice::default_name(std::uint8_t id) const { return kind_default_name(base_.type.view(), id); }

std::int16_t VirtualDevice::kind() const { return common::device::kinds::code_of(common::device::kinds::Type::VirtualDevice); }

std::string_view VirtualDevice::registry_name() const {
  return common::device::kinds::as_str(common::device::kinds::Type::VirtualDevice);
}

void VirtualDevice::write_fields(kx_json::TextSink& sink) const { kx_json::write_record_fields(sink, *this); }

void VirtualDevice::write_fields(kx_json::ValueSink& sink) const { kx_json::write_record_fields(sink, *this); }

std::string VirtualDevice::debug_text() const {
  // Any config other than None prints as "Tff(Config)".
  return fmt::format("VirtualDevice {{ base: {}, number_devices: {}, config: {} }}", common::device::debug_string(base_),
                     number_devices, drives_a_system(config) ? "Tff(Config)" : "None");
}

// device_id is not set here; the device keeps the base's default until the list places it.
VirtualDevice make(const AddDeviceMessage& message) {
  VirtualDevice device;
  device.base_ = common::device::DeviceBase::from_type(common::device::kinds::Type::VirtualDevice);
  device.base_.name = device.base_.type;
  device.base_.interface = message.interface;
  // Mapping kind 0 gives the Tff config that drives a system; any other value gives None, which
  // has no children and refuses actions and updates.
  if (message.mapping.kind == 0) device.config = types::kestrix_tff::Config{};
  else device.config = config::None{};
  return device;
}

std::vector<std::uint8_t> child_ids(const VirtualDevice& device) {
  const auto own = device.base_.device_id;
  // start = id + 1 and end = id + n + 1, both in 8 bits: a run that wraps has end <= start.
  const auto start = static_cast<std::uint8_t>(own + 1);
  // With own id 10 and number_devices 6: start 11, end 17, giving ids 11 to 16. With
  // number_devices 0, end equals start and no id is returned.
  const auto end = static_cast<std::uint8_t>(own + static_cast<std::uint8_t>(device.number_devices) + 1);
  std::vector<std::uint8_t> ids;
  // An unsigned counter, compared against an 8-bit end, cannot wrap inside the loop.
  for (unsigned id = start; id < end; ++id) ids.push_back(static_cast<std::uint8_t>(id));
  return ids;
}

}  // namespace kx_devices::virtual_device

// The readers and writers of the records declared in the headers, compiled once for every caller.
KX_JSON_COMPILE_HERE(kx_devices::virtual_device::types::kestrix_tff::Config);
KX_JSON_COMPILE_HERE(kx_devices::virtual_device::config::Config);
KX_JSON_COMPILE_HERE(kx_devices::virtual_device::VirtualDevice);
