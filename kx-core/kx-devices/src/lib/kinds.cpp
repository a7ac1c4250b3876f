/*
 * Keeps one static list of kind registrations and answers lookups by a linear search over it.
 * register_all_kinds feeds each kind's name and reader to a registry. device_kinds_registry builds
 * the start-up registry from the kinds and then the core temp device.
 */
#include "kx-core/kx-devices/src/lib/kinds.h"

#include <array>

#include "kx-core/kx-types/device/temp_device.h"

#include "kx-core/kx-devices/src/balance/kind.h"
#include "kx-core/kx-devices/src/mass_flow/meter/kind.h"
#include "kx-core/kx-devices/src/optical_density/kind.h"
#include "kx-core/kx-devices/src/ph/kind.h"
#include "kx-core/kx-devices/src/pressure/transducer/kind.h"
#include "kx-core/kx-devices/src/pump/peristaltic/kind.h"
#include "kx-core/kx-devices/src/pump/syringe/kind.h"
#include "kx-core/kx-devices/src/temperature/kind.h"
#include "kx-core/kx-devices/src/test_device/kind.h"
#include "kx-core/kx-devices/src/valve/pinch/kind.h"
#include "kx-core/kx-devices/src/valve/solenoid/kind.h"
#include "kx-core/kx-devices/src/virtual_device/kind.h"

namespace kx_devices {

std::span<const KindRegistration* const> all_kinds() {
  // Each kind's registration lives in its own folder; this list only names them.
  static const std::array<const KindRegistration*, 12> kinds{
      &ph::registration(),
      &balance::registration(),
      &optical_density::registration(),
      &pressure::transducer::registration(),
      &pump::peristaltic::registration(),
      &pump::syringe::registration(),
      &test_device::registration(),
      &valve::pinch::registration(),
      &virtual_device::registration(),
      &mass_flow::meter::registration(),
      &temperature::registration(),
      &valve::solenoid::registration(),
  };
  // The function-local array is built once, on the first call, and the same span is returned every
  // time after that.
  return kinds;
}

const KindRegistration* find_kind(common::device::kinds::Type type) {
  for (const KindRegistration* kind : all_kinds()) {
    // The first registration with the type wins; nullptr when none matches.
    if (kind->type == type) return kind;
  }
  return nullptr;
}

const KindRegistration* find_kind(std::string_view registered_name) {
  for (const KindRegistration* kind : all_kinds()) {
    // Compares against as_str of the type, the same name register_all_kinds registers, so a
    // device's registry_name finds its kind.
    if (common::device::kinds::as_str(kind->type) == registered_name) return kind;
  }
  return nullptr;
}

kx_json::Status register_all_kinds(kx_types::device::DeviceRegistry& registry) {
  for (const KindRegistration* kind : all_kinds()) {
    // Stops at the first failing add and returns its error; kinds added before it stay in the
    // registry.
    if (auto ok = registry.add(common::device::kinds::as_str(kind->type), kind->read); !ok) return ok;
  }
  return {};
}

kx_json::Result<kx_types::device::DeviceRegistry> device_kinds_registry() {
  kx_types::device::DeviceRegistry registry("Device");
  if (auto ok = register_all_kinds(registry); !ok) return std::unexpected(ok.error());
  // The temp device is added only after all twelve kinds have succeeded.
  if (auto ok = kx_types::device::register_temp_device(registry); !ok) return std::unexpected(ok.error());
  return registry;
}

}  // namespace kx_devices
