// The factory, the registry of kinds and the lifecycle hooks.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "kx-core/kx-devices/src/lib/factory.h"
#include "kx-core/kx-devices/src/lib/hooks.h"
#include "kx-core/kx-devices/src/lib/kinds.h"
#include "kx-core/kx-devices/src/valve/solenoid/device.h"
#include "kx-core/kx-devices/src/virtual_device/device.h"
#include "kx-core/kx-devices/tests/devices_test_support.h"
#include "kx-core/kx-types/device/temp_device.h"

namespace devices_factory_test {
namespace {

using common::device::kinds::Type;
using common::interface::Interface;
using devices_test::add_message;
using kx_devices::create_device;
using kx_devices::valve::solenoid::SolenoidValve;
using kx_devices::virtual_device::VirtualDevice;

// Every type in all_types goes through create_device. Exactly the twelve listed types give a
// device, and each such device's kind code, registry name and base type all match its type.
TEST(Factory, DispatchesTheKindsItMakes) {
  // The twelve kinds; the rest make nothing.
  const std::set<Type> made = {Type::SolenoidValve,      Type::PeristalticPump, Type::SyringePump,
                               Type::PinchValve,         Type::TemperatureProbe, Type::PhProbe,
                               Type::OpticalDensity,     Type::MassFlowMeter,   Type::PressureTransducer,
                               Type::Balance,            Type::TestDevice,      Type::VirtualDevice};
  for (Type type : common::device::kinds::all_types) {
    auto device = create_device(add_message(type, 2, 0, Interface::Sim));
    EXPECT_EQ(device.has_value(), made.contains(type)) << common::device::kinds::as_str(type);
    if (!device) continue;
    ASSERT_NE(device->device, nullptr);
    EXPECT_EQ(device->device->kind(), common::device::kinds::code_of(type));
    EXPECT_EQ(device->device->registry_name(), common::device::kinds::as_str(type));
    EXPECT_EQ(device->device->base().type, common::device::kinds::as_str(type));
  }
}

// The requested interface and sub kind make no difference: the valve is always Sim. Its stat,
// recorded and emulated lists are sized to the requested channel count. It starts with an empty
// name, id 0, the lab user and no virtual device.
TEST(Factory, ASolenoidValveIsSimulatedWhateverItIsAskedFor) {
  struct Case {
    Interface interface;
    std::uint16_t sub_kind;
    std::size_t channels;
  };
  for (const auto& c : {Case{Interface::Sim, 0, 4}, Case{Interface::Can, 0, 1}, Case{Interface::Serial, 3, 2},
                        Case{Interface::Pal, 1, 0}}) {
    auto made = create_device(add_message(Type::SolenoidValve, c.channels, c.sub_kind, c.interface));
    ASSERT_TRUE(made.has_value());
    const auto* valve = dynamic_cast<const SolenoidValve*>(made->device.get());
    ASSERT_NE(valve, nullptr);
    EXPECT_EQ(valve->base().interface, Interface::Sim);
    EXPECT_EQ(valve->size(), c.channels);
    EXPECT_EQ(valve->inner.stat.size(), c.channels);
    EXPECT_EQ(valve->inner.recorded.size(), c.channels);
    EXPECT_EQ(valve->inner.emulated.size(), c.channels);
    EXPECT_EQ(valve->base().name, "");
    EXPECT_EQ(valve->base().device_id, 0);
    EXPECT_EQ(valve->base().user_id, common::types::user::UserId::lab());
    EXPECT_FALSE(valve->base().virtual_device_id.has_value());
  }
}

// The flag sets record on every channel to the same value, and every channel's rule is OnChange
// either way.
TEST(Factory, TheDefaultsFlagSetsEveryRecordable) {
  for (bool record : {true, false}) {
    auto made = create_device(add_message(Type::SolenoidValve, 3, 0, Interface::Sim, record));
    ASSERT_TRUE(made.has_value());
    const auto& valve = dynamic_cast<const SolenoidValve&>(*made->device);
    for (const auto& recorded : valve.inner.recorded) {
      EXPECT_EQ(recorded.position.record, record);
      EXPECT_TRUE(std::holds_alternative<kx_types::recordable::OnChange>(recorded.position.kind));
    }
  }
}

// 255 channels is the largest count accepted; 256 and 2^40 are refused. Zero channels gives a
// device whose text shows empty live, stat and recorded lists.
TEST(Factory, ChannelCountsAreCapped) {
  EXPECT_TRUE(create_device(add_message(Type::SolenoidValve, 255)).has_value());
  EXPECT_FALSE(create_device(add_message(Type::SolenoidValve, 256)).has_value());
  EXPECT_FALSE(create_device(add_message(Type::SolenoidValve, std::size_t{1} << 40)).has_value());
  auto none = create_device(add_message(Type::SolenoidValve, 0));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->device->size(), 0u);
  EXPECT_EQ(kx_types::device::to_text(*none->device).find(R"("live":[],"stat":[],"recorded":[])") != std::string::npos, true);
}

// All kinds plus the placeholder give thirteen names. Comparing the raw name count with the set
// size checks that no name was registered twice.
TEST(Registry, TheTwelveKindsRegisterOnceBesideTheUnknownPlaceholder) {
  kx_types::device::DeviceRegistry registry("Device");
  ASSERT_TRUE(kx_devices::register_all_kinds(registry).has_value());
  ASSERT_TRUE(kx_types::device::register_temp_device(registry).has_value());
  auto names = registry.names();
  std::set<std::string> registered(names.begin(), names.end());
  const std::set<std::string> expected = {
      "ph_probe",       "balance",         "optical_density", "pressure_transducer", "peristaltic_pump",
      "syringe_pump",   "test_device",     "pinch_valve",     "virtual_device",      "mass_flow_meter",
      "temperature_probe", "solenoid_valve", "unknown"};
  EXPECT_EQ(registered, expected);
  EXPECT_EQ(names.size(), expected.size());
  // A second registration would let two readers claim one name.
  EXPECT_FALSE(kx_devices::register_all_kinds(registry).has_value());
}

// find_kind returns the same entry for each of the twelve kinds by type and by name, and each
// entry has a reader. Unknown has no entry either way, even though the registry above holds an
// "unknown" placeholder.
TEST(Registry, EveryKindIsFoundByCodeAndByName) {
  ASSERT_EQ(kx_devices::all_kinds().size(), 12u);
  for (const auto* kind : kx_devices::all_kinds()) {
    EXPECT_EQ(kx_devices::find_kind(kind->type), kind);
    EXPECT_EQ(kx_devices::find_kind(common::device::kinds::as_str(kind->type)), kind);
    EXPECT_NE(kind->read, nullptr);
  }
  EXPECT_EQ(kx_devices::find_kind(Type::Unknown), nullptr);
  EXPECT_EQ(kx_devices::find_kind("unknown"), nullptr);
}

// Builds a virtual device directly, bypassing the factory, with just its id and child count set.
VirtualDevice composite(std::uint8_t id, std::uint64_t children) {
  VirtualDevice device;
  device.base_ = common::device::DeviceBase::from_type(Type::VirtualDevice);
  device.base_.device_id = id;
  device.number_devices = children;
  return device;
}

// before_delete_device returns the child ids id+1 through id+children. The end of the range, one
// past the last child, must fit in 8 bits. For id 248 the end is 255 and all six ids come back;
// for 249 it would be 256 and the list is empty. With no children the list is empty but still
// present.
TEST(Hooks, AVirtualDeviceTakesThePositionalIdsAfterItsOwn) {
  struct Case {
    std::uint8_t id;
    std::uint64_t children;
    std::vector<std::uint8_t> ids;
  };
  const Case cases[] = {
      {10, 6, {11, 12, 13, 14, 15, 16}},
      {248, 6, {249, 250, 251, 252, 253, 254}},
      {249, 6, {}},  // the end wraps to 0
      {250, 6, {}},  // the end wraps to 1
      {10, 0, {}},
      {1, 1, {2}},
  };
  for (const auto& c : cases) {
    auto device = composite(c.id, c.children);
    auto ids = kx_devices::before_delete_device(device);
    ASSERT_TRUE(ids.has_value()) << int(c.id);
    EXPECT_EQ(*ids, c.ids) << int(c.id);
  }
}

// A solenoid valve and the placeholder give no value from either hook.
TEST(Hooks, OtherDevicesBringAndTakeNothing) {
  auto valve = SolenoidValve::make(2, Interface::Sim);
  const auto message = add_message(Type::SolenoidValve, 2);
  EXPECT_FALSE(kx_devices::before_delete_device(valve).has_value());
  EXPECT_FALSE(kx_devices::after_add_device(valve, message).has_value());
  kx_types::device::TempDevice placeholder;
  EXPECT_FALSE(kx_devices::before_delete_device(placeholder).has_value());
  EXPECT_FALSE(kx_devices::after_add_device(placeholder, message).has_value());
  // A virtual device without a system has no children to bring.
  auto device = composite(10, 0);
  EXPECT_FALSE(kx_devices::after_add_device(device, add_message(Type::VirtualDevice, 0)).has_value());
}

// The virtual device 10 owns six children, 11 to 16, which carry virtual_device_id 10. Deleting
// through the hook removes exactly those ids and keeps 10 itself and 17 in the list.
TEST(Hooks, TheListRemovesAVirtualDevicesChildrenWithIt) {
  kx_types::device::DeviceList devices;
  devices.insert(10, kx_types::device::DeviceObj{std::make_unique<VirtualDevice>(composite(10, 6))});
  for (std::uint8_t id = 11; id <= 17; ++id) {
    auto child = std::make_unique<SolenoidValve>(SolenoidValve::make(1, Interface::Sim));
    // 17 is a device of its own that happens to follow the children.
    child->assign_id(id, common::types::user::UserId::lab(), std::nullopt,
                     id == 17 ? std::nullopt : std::optional<std::uint8_t>(10));
    devices.insert(id, kx_types::device::DeviceObj{std::move(child)});
  }
  devices.before_delete_device(10, kx_devices::before_delete_hook());
  EXPECT_EQ(devices.ids(), (std::vector<std::uint8_t>{10, 17}));

  // after_add_hook runs the kind's hook for the message it was made with.
  devices.after_add_device(17, kx_devices::after_add_hook(add_message(Type::SolenoidValve, 1)));
  // The solenoid valve's after-add hook brings no children, so the ids are unchanged.
  EXPECT_EQ(devices.ids(), (std::vector<std::uint8_t>{10, 17}));
}

}  // namespace
}  // namespace devices_factory_test
