/*
 * Forwards each lifecycle call to the registration of the device's kind, found by its registry
 * name. When the kind is unknown or its hook is null, it falls back to the do-nothing answer: 0 or
 * none.
 */
#include "kx-core/kx-devices/src/lib/hooks.h"

#include "kx-core/kx-devices/src/lib/kinds.h"
#include "kx-core/kx-events/events/messages.h"

namespace kx_devices {

std::size_t child_count(const kx_types::device::Device& device) {
  const KindRegistration* kind = find_kind(device.registry_name());
  if (kind == nullptr || kind->children == nullptr) return 0;
  return kind->children(device);
}

AddedDevices after_add_device(kx_types::device::Device& device, const AddDeviceMessage& message) {
  const KindRegistration* kind = find_kind(device.registry_name());
  if (kind == nullptr || kind->after_add == nullptr) return std::nullopt;
  return kind->after_add(device, message);
}

std::optional<std::vector<std::uint8_t>> before_delete_device(kx_types::device::Device& device) {
  const KindRegistration* kind = find_kind(device.registry_name());
  if (kind == nullptr || kind->before_delete == nullptr) return std::nullopt;
  return kind->before_delete(device);
}

kx_types::device::AfterAddHook after_add_hook(const AddDeviceMessage& message) {
  // The message is captured by value, so the hook keeps its own copy and stays usable after the
  // caller's message is gone.
  return [message](kx_types::device::Device& device) { return after_add_device(device, message); };
}

kx_types::device::BeforeDeleteHook before_delete_hook() {
  // Carries no state; every call goes through before_delete_device.
  return [](kx_types::device::Device& device) { return before_delete_device(device); };
}

}  // namespace kx_devices
