#pragma once
// The six children of a filtration device, in child-position order (position = child id minus
// the virtual device's id): three MasterFlex pumps, the pressure transducers, the balances and
// the pinch valve.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kx-core/common/device/base.h"
#include "kx-core/common/device/kinds.h"
#include "kx-core/kx-devices/src/lib/kind_registration.h"

namespace kx_devices::virtual_device {

struct Child {
  std::string_view name;
  common::device::kinds::Type type;
  std::size_t channels;
  std::uint16_t sub_kind;  // 1 makes a pump the mixed-signal MasterFlex pump off `Sim`
};

inline constexpr std::uint8_t feed_pump = 1;
inline constexpr std::uint8_t permeate_pump = 3;
inline constexpr std::uint8_t pressure_position = 4;
inline constexpr std::uint8_t balance_position = 5;
inline constexpr std::uint8_t pinch_valve_position = 6;

inline constexpr std::array<Child, 6> children{{
    {"FEED PUMP", common::device::kinds::Type::PeristalticPump, 1, 1},
    {"BUFFER PUMP", common::device::kinds::Type::PeristalticPump, 1, 1},
    {"PERMEATE PUMP", common::device::kinds::Type::PeristalticPump, 1, 1},
    {"PRES XDCRS", common::device::kinds::Type::PressureTransducer, 3, 0},
    {"BALANCES", common::device::kinds::Type::Balance, 3, 0},
    {"PINCH VALVE", common::device::kinds::Type::PinchValve, 1, 0},
}};

// The add-device messages of the children of the virtual device with identity `parent`: its owner
// and parent id, the `defaults` it was added with; reached through it (`Virtual`) unless it is
// simulated, in which case they are simulated too. No id: the device list places them.
std::array<AddDeviceMessage, 6> child_messages(const common::device::DeviceBase& parent,
                                               const common::device::CreationDefault& defaults);

}  // namespace kx_devices::virtual_device
