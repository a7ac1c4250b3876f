// A filtration device on a bus in a user's device list, driven the way the runtime drives it: added
// with its children, a child's action routed to the controller, the controller's status report
// split and handed to the children, and the whole system deleted.

#include <gtest/gtest.h>

#include "kx-core/kx-devices/src/balance/device.h"
#include "kx-core/kx-devices/src/lib/factory.h"
#include "kx-core/kx-devices/src/lib/hooks.h"
#include "kx-core/kx-devices/src/lib/routing.h"
#include "kx-core/kx-devices/src/pressure/transducer/device.h"
#include "kx-core/kx-devices/src/pump/peristaltic/device.h"
#include "kx-core/kx-devices/src/valve/pinch/device.h"
#include "kx-core/kx-devices/tests/devices_board_support.h"
#include "kx-core/kx-devices/tests/devices_test_support.h"
#include "kx-core/kx-protocol/command/ids.h"
#include "kx-core/kx-protocol/command/types/systems/tff.h"

namespace devices_virtual_device_end_to_end_test {
namespace {

using common::device::kinds::Type;
using common::interface::Interface;
using nlohmann::json;
namespace tff = kx_protocol::command::types::systems::tff;
namespace id = kx_protocol::command::id;

// Adds the message's device the way the runtime does: room kept for its children, then the hook.
kx_types::device::Result<std::uint8_t> add(kx_types::device::DeviceList& devices,
                                           const kx_events::events::messages::AddDeviceMessage& message) {
  // The factory makes the device, and child_count says how many ids after it add_device must keep
  // free: 6 for the filtration system, 0 for an ordinary device.
  auto made = kx_devices::create_device(message);
  EXPECT_TRUE(made.has_value());
  const std::size_t children = kx_devices::child_count(*made->device);
  auto added = devices.add_device({message.user_id, message.device_id, message.name, message.virtual_device_id},
                                  std::move(*made), children);
  // The after-add hook, built from the message, runs only when add_device succeeded.
  if (added) devices.after_add_device(*added, kx_devices::after_add_hook(message));
  return added;
}

// A reference dynamic_cast, so asking for the wrong kind throws std::bad_cast.
template <class Kind>
const Kind& device_at(const kx_types::device::DeviceList& devices, std::uint8_t id) {
  auto guard = devices.get(id);
  EXPECT_TRUE(guard.has_value()) << int(id);
  return dynamic_cast<const Kind&>(*(*guard)->device);
}

// A publisher that accepts every update, for calls whose published records are not under test.
kx_types::recordable::RecordablePublisher ignore() {
  return [](kx_types::recordable::DeviceRecordableUpdate) -> std::expected<void, std::string> { return {}; };
}

TEST(FiltrationEndToEnd, AddedRoutedReportedAndDeleted) {
  kx_types::device::DeviceList devices;
  // Two devices of the user's already in place, one of them inside the first free run of seven.
  ASSERT_EQ(add(devices, devices_test::add_message(Type::PhProbe, 1)), 1);
  auto pump = devices_test::add_message(Type::PeristalticPump, 1);
  pump.device_id = 5;
  ASSERT_EQ(add(devices, pump), 5);

  auto message = devices_test::add_message(Type::VirtualDevice, 0, 0, Interface::Can, true);
  // The system needs its own id plus the six after it free. Runs starting at 2 to 5 all hit the
  // pump at 5, so 6 through 12 is the first fit.
  auto added = add(devices, message);
  ASSERT_TRUE(added.has_value()) << devices_test::error_text(added);
  const std::uint8_t system = *added;
  EXPECT_EQ(system, 6);  // the first id with its next six free
  {
    auto parent = devices.get(system);
    // The default name carries the id zero-padded: virtual_device_000006.
    EXPECT_EQ((*parent)->device->base().name, "virtual_device_000006");
  }
  // Children take the six ids after the system in a fixed order, each on the Virtual interface and
  // pointing back at the system.
  const std::vector<std::pair<std::uint8_t, std::string>> children = {
      {7, "FEED PUMP"}, {8, "BUFFER PUMP"}, {9, "PERMEATE PUMP"}, {10, "PRES XDCRS"}, {11, "BALANCES"}, {12, "PINCH VALVE"}};
  for (const auto& [child, name] : children) {
    auto guard = devices.get(child);
    ASSERT_TRUE(guard.has_value()) << int(child);
    const auto& base = (*guard)->device->base();
    EXPECT_EQ(base.name, name);
    EXPECT_EQ(base.device_id, child);
    EXPECT_EQ(base.virtual_device_id, system);
    EXPECT_EQ(base.interface, Interface::Virtual);
    EXPECT_EQ(base.user_id, common::types::user::UserId::user(3));
  }
  // A device added afterwards lands after the children.
  ASSERT_EQ(add(devices, devices_test::add_message(Type::Balance, 1)), 2);
  auto later = devices_test::add_message(Type::PinchValve, 1);
  later.device_id = 13;
  ASSERT_EQ(add(devices, later), 13);

  // A start for the buffer pump: the child checks it, the controller gets it.
  auto routed = kx_devices::json_to_interface_message(
      json::parse(R"({"device_id":8,"action":3,"command":{"commands":[[0,1,3,20,null,null]]}})"), devices);
  ASSERT_TRUE(routed.has_value()) << devices_test::error_text(routed);
  ASSERT_TRUE(routed->has_value());
  // The response is addressed to the system, not to child 8, and changes nothing stored.
  EXPECT_EQ((*routed)->device_id, system);
  EXPECT_FALSE((*routed)->changed);
  const auto sent = devices_test::sent_frame<tff::action::Commands>(kx_types::device::ActionResponse{(*routed)->messages, false});
  EXPECT_EQ(sent.node, system);
  EXPECT_EQ(sent.command, id::tff::ACTION);
  tff::action::Commands expected;
  // The buffer pump is the second child, so its start fills pumps[1], with the entry's fields
  // unchanged.
  expected.pumps[1] = tff::action::PumpAction{tff::action::PumpActionKind::Run,
                                              kx_protocol::command::pump::start::Command{0, 1, 3, 20.0f, std::nullopt, std::nullopt}};
  EXPECT_TRUE(sent.payload == expected);

  // An action the child itself refuses never reaches the controller.
  auto refused = kx_devices::json_to_interface_message(json::parse(R"({"device_id":8,"action":7,"command":{"commands":[1]}})"),
                                                       devices);
  EXPECT_FALSE(refused.has_value());

  // Switching a child's recording is the child's own business.
  auto recording = kx_devices::json_to_interface_message(json::parse(R"({"device_id":11,"action":2,"record":false})"), devices);
  ASSERT_TRUE(recording.has_value() && recording->has_value());
  EXPECT_EQ((*recording)->device_id, 11);
  // Changed is true because the balance's recording flag, turned on by the add message's record
  // default, is now off on channel 0.
  EXPECT_TRUE((*recording)->changed);
  EXPECT_FALSE((*recording)->messages.has_value());
  EXPECT_FALSE(device_at<kx_devices::balance::Balance>(devices, 11).inner.recorded.at(0).grams.record);

  // The controller's status report, split and handed to each child.
  tff::status::Commands report;
  // Only the buffer pump, transducer channels 0 and 2, balance channel 2 and the valve position
  // are reported.
  report.pumps[1] = kx_protocol::command::pump::status::Command{1.5, 20.0f, 1};
  report.pressures = {kx_protocol::command::Reading{100.0f, std::uint8_t{0}}, std::nullopt,
                      kx_protocol::command::Reading{2.0f, std::uint8_t{1}}};
  report.balances[2] = kx_protocol::command::Reading{42.5f, std::uint8_t{0}};
  report.pinch_valve_position = 0.25f;
  auto frame = kx_protocol::encoding::encode_frame(report, system, id::STATUS);
  ASSERT_TRUE(frame.has_value());
  std::vector<common::interface::InterfaceMessage> frames;
  {
    auto parent = devices.get_mut(system);
    auto outcome = (*parent)->device->update_and_record(devices_test::can_message(std::move(*frame), system), 1'000, ignore());
    ASSERT_TRUE(outcome.has_value()) << devices_test::error_text(outcome);
    EXPECT_EQ(outcome->command, id::STATUS);
    frames = std::move(*outcome->messages);
  }
  // Four frames: the buffer pump, the transducers, the balances and the valve. The unreported feed
  // and permeate pumps get none.
  ASSERT_EQ(frames.size(), 4u);
  // Each frame is handed to the child its device id names, the way the runtime routes them.
  for (const auto& child_frame : frames) {
    const auto child = common::interface::device_id_of(child_frame);
    ASSERT_TRUE(child.has_value());
    auto guard = devices.get_mut(*child);
    ASSERT_TRUE(guard.has_value()) << int(*child);
    auto applied = (*guard)->device->update_and_record(child_frame, 1'000, ignore());
    EXPECT_TRUE(applied.has_value()) << int(*child) << ": " << devices_test::error_text(applied);
  }
  const auto& buffer = device_at<kx_devices::pump::peristaltic::Pump>(devices, 8).inner.live.at(0);
  EXPECT_EQ(buffer.ml_done, 1.5);
  EXPECT_EQ(buffer.ml_min, 20.0f);
  EXPECT_EQ(buffer.status, 1);
  const auto& pressures = device_at<kx_devices::pressure::transducer::PressureTransducer>(devices, 10).inner.live;
  EXPECT_EQ(pressures.at(0).value, 100.0f);
  EXPECT_FALSE(pressures.at(1).value.has_value());
  // The reading whose second field is 1 is expected scaled by 51.71493, while channel 0's field 0
  // leaves 100 as sent.
  EXPECT_EQ(pressures.at(2).value, 2.0f * 51.71493f);
  const auto& balances = device_at<kx_devices::balance::Balance>(devices, 11).inner.live;
  // Balance channel 0 was not reported, so it holds no weight.
  EXPECT_FALSE(balances.at(0).grams.has_value());
  EXPECT_EQ(balances.at(2).grams, 42.5f);
  EXPECT_EQ(device_at<kx_devices::valve::pinch::PinchValve>(devices, 12).inner.live.at(0).position, 0.25f);

  // Deleted: the system goes with exactly its six children.
  devices.before_delete_device(system, kx_devices::before_delete_hook());
  devices.delete_device(system);
  EXPECT_EQ(devices.ids(), (std::vector<std::uint8_t>{1, 2, 5, 13}));
}

// An explicit id needs the six ids after it free too. 20 would need 21–26 and 24 is taken, so the
// add fails and nothing is left behind; 30 gets 31–36.
TEST(FiltrationEndToEnd, AGivenIdNeedsRoomForTheChildren) {
  kx_types::device::DeviceList devices;
  auto blocker = devices_test::add_message(Type::PhProbe, 1);
  blocker.device_id = 24;
  ASSERT_EQ(add(devices, blocker), 24);

  auto message = devices_test::add_message(Type::VirtualDevice, 0, 0, Interface::Can);
  message.device_id = 20;
  EXPECT_FALSE(add(devices, message).has_value());
  EXPECT_EQ(devices.ids(), (std::vector<std::uint8_t>{24}));

  message.device_id = 30;
  ASSERT_EQ(add(devices, message), 30);
  EXPECT_EQ(devices.ids(), (std::vector<std::uint8_t>{24, 30, 31, 32, 33, 34, 35, 36}));

  // A system without children takes only its own id.
  auto none = devices_test::add_message(Type::VirtualDevice, 0, 1, Interface::Can);
  none.device_id = 23;
  ASSERT_EQ(add(devices, none), 23);
  EXPECT_EQ(devices.ids(), (std::vector<std::uint8_t>{23, 24, 30, 31, 32, 33, 34, 35, 36}));
}

}  // namespace
}  // namespace devices_virtual_device_end_to_end_test
