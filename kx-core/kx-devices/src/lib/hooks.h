#pragma once
// The device list's lifecycle hooks: a composite device brings its child devices when it joins a
// list and takes them with it when it leaves. Both run while the list holds the device's write
// lock, and touch nothing but the device.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "kx-core/kx-devices/src/lib/kind_registration.h"

namespace kx_devices {

// How many devices a new `device` brings when after_add_device runs: the count to pass to
// DeviceList::add_device, so that its children find their ids (right after its own) free.
// 0 for a kind without children.
std::size_t child_count(const kx_types::device::Device& device);

// The devices `device` brings, each with its addition; none for a kind without children.
AddedDevices after_add_device(kx_types::device::Device& device, const AddDeviceMessage& message);

// The ids of the devices that go with `device`; none for a kind without children.
std::optional<std::vector<std::uint8_t>> before_delete_device(kx_types::device::Device& device);

// The same as DeviceList runs them, for a device added with `message`.
kx_types::device::AfterAddHook after_add_hook(const AddDeviceMessage& message);
kx_types::device::BeforeDeleteHook before_delete_hook();

}  // namespace kx_devices
