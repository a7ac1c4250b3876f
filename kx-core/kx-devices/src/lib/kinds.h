#pragma once
// The registry of device kinds and the lookup of a kind's registration.

#include <span>
#include <string_view>

#include "kx-core/kx-devices/src/lib/kind_registration.h"
#include "kx-core/kx-types/device/device.h"

namespace kx_devices {

// The twelve kinds, each once.
std::span<const KindRegistration* const> all_kinds();

// The registration of a kind, by its code or by its registered name; nullptr for none.
const KindRegistration* find_kind(common::device::kinds::Type type);
const KindRegistration* find_kind(std::string_view registered_name);

// Registers the twelve kind names with their readers, once at start-up ("unknown" is the core
// types' own: kx_types::device::register_temp_device). Fails when a name is already taken.
kx_json::Status register_all_kinds(kx_types::device::DeviceRegistry& registry);

// The registry as the process fills it at start-up: the twelve kinds and "unknown".
kx_json::Result<kx_types::device::DeviceRegistry> device_kinds_registry();

}  // namespace kx_devices
