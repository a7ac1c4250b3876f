/*
 * Builds one add-device message per entry of the children table, in the same order, so message k
 * creates the child at position k. Each message copies the parent's owner, id and defaults, and
 * takes the child's kind, channel count and name from the table.
 */
#include "kx-core/kx-devices/src/virtual_device/children.h"

#include "kx-core/kx-events/events/messages.h"

namespace kx_devices::virtual_device {

std::array<AddDeviceMessage, 6> child_messages(const common::device::DeviceBase& parent,
                                               const common::device::CreationDefault& defaults) {
  using common::interface::Interface;
  // Any parent interface other than Sim gives Virtual.
  const Interface interface = parent.interface == Interface::Sim ? Interface::Sim : Interface::Virtual;
  std::array<AddDeviceMessage, 6> messages;
  for (std::size_t k = 0; k < children.size(); ++k) {
    auto& message = messages[k];
    message.user_id = parent.user_id;
    message.device_id = std::nullopt;
    // The mapping carries the child's kind, channel count and sub-kind straight from its table
    // row.
    message.mapping = common::device::DeviceMapping{children[k].type, children[k].channels, children[k].sub_kind};
    message.name = std::string(children[k].name);
    message.interface = interface;
    message.defaults = defaults;
    // Links each child back to the virtual device that owns it.
    message.virtual_device_id = parent.device_id;
    message.json = std::nullopt;
  }
  return messages;
}

}  // namespace kx_devices::virtual_device
