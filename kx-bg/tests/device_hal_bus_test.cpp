/*
 * Tests how DeviceHal dispatches global events against a HalFixture's AppState: adding, deleting
 * and losing devices, emergency stops, and events meant for other tasks. Each test calls dispatch
 * with the fixture's context, then run_tasks so the work it started completes. It then checks the
 * device and PID controller lists, log lines captured under kx_bg::device_hal, and bus events the
 * fixture collected. dispatch returns false for AddDevice and for the other tasks' events checked
 * here, and true for Shutdown.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-bg/src/device_hal/device_hal.h"
#include "kx-bg/src/log/capture.h"
#include "kx-bg/tests/fake_device.h"
#include "kx-bg/tests/hal_fixture.h"
#include "kx-core/kx-types/pid/controller_list.h"

namespace device_hal_bus_test {
namespace {

namespace device_hal = kx_bg::device_hal;
using common::types::user::UserId;
using device_hal::GlobalEvent;
using kx_bg::testing::FakeBehaviour;
using kx_bg::testing::HalFixture;
using kx_bg::testing::insert_fake;
using kx_events::events::messages::AddDeviceMessage;

// One peristaltic pump of kind 0 for the given user; leaving id empty lets DeviceHal pick the id.
AddDeviceMessage pump_for(UserId user, std::optional<std::uint8_t> id = std::nullopt) {
  AddDeviceMessage message;
  message.user_id = user;
  message.device_id = id;
  message.mapping = common::device::make_mapping("peristaltic_pump", 1, 0);
  return message;
}

// "none" for an empty slot, so the check also passes when nothing is at the id.
std::string registry_name_at(const kx_types::device::DeviceList& devices, std::uint8_t id) {
  auto entry = devices.get(id);
  return entry ? std::string((*entry)->device->registry_name()) : std::string("none");
}

// With fakes at ids 1 to 3, an unrequested add takes a new id and gives size 4. Requesting 2
// replaces the fake there, so the size stays 3. With 254 ids filled none is free, so one error is
// logged and the size stays 254.
TEST(DeviceHalBusTest, AddDeviceCases) {
  struct Case {
    std::string name;
    std::size_t fakes_before;             // fakes at ids 1.. of user 1
    std::optional<std::uint8_t> request;  // the requested id
    std::size_t size_after;
    bool error_logged;
  };
  const std::vector<Case> cases = {
      {"first free id", 3, std::nullopt, 4, false},
      {"requested id taken is replaced", 3, 2, 3, false},
      {"no free id", 254, std::nullopt, 254, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kx_bg::log::Capture capture;
    HalFixture hal;
    auto devices = hal.state.get_device_list(UserId::user(1));
    for (std::size_t id = 1; id <= c.fakes_before; ++id) {
      insert_fake(devices, static_cast<std::uint8_t>(id), UserId::user(1), std::make_shared<FakeBehaviour>());
    }
    EXPECT_FALSE(device_hal::dispatch(hal.context(), GlobalEvent::AddDevice{pump_for(UserId::user(1), c.request)}));
    hal.run_tasks();
    EXPECT_EQ(devices.size(), c.size_after);
    if (c.request) {
      EXPECT_NE(registry_name_at(devices, *c.request), "fake");
    }
    const auto errors = capture.texts("kx_bg::device_hal");
    if (c.error_logged) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_TRUE(errors[0].starts_with("DeviceHal: error adding new device of type DeviceMapping { size: 1, type: "
                                        "PeristalticPump, kind: 0 }: "))
          << errors[0];
    } else {
      EXPECT_TRUE(errors.empty());
    }
    EXPECT_TRUE(hal.bus_events().empty());  // an added device is not announced
  }
}

// make_mapping turns the unknown name into the Unknown mapping with size 0, as the logged text
// shows. It is logged once and nothing is added.
TEST(DeviceHalBusTest, AddDeviceOfUnknownKindIsLoggedAndAddsNothing) {
  kx_bg::log::Capture capture;
  HalFixture hal;
  auto message = pump_for(UserId::user(1));
  message.mapping = common::device::make_mapping("no_such_kind", 2, 0);
  device_hal::dispatch(hal.context(), GlobalEvent::AddDevice{message});
  hal.run_tasks();
  EXPECT_EQ(hal.state.get_device_list(UserId::user(1)).size(), 0u);
  EXPECT_EQ(capture.texts("kx_bg::device_hal"),
            (std::vector<std::string>{"DeviceHal: unrecognized device type DeviceMapping { size: 0, type: Unknown, kind: 0 }"}));
}

// The pump is the new user's first device and gets id 1.
TEST(DeviceHalBusTest, AddDeviceForNewUserCreatesTheUserState) {
  HalFixture hal;
  EXPECT_FALSE(hal.state.user().contains(UserId::user(7)));
  device_hal::dispatch(hal.context(), GlobalEvent::AddDevice{pump_for(UserId::user(7))});
  hal.run_tasks();
  ASSERT_TRUE(hal.state.user().contains(UserId::user(7)));
  EXPECT_EQ(hal.state.get_device_list(UserId::user(7)).ids(), (std::vector<std::uint8_t>{1}));
}

// Deleting id 9, which is absent, leaves id 4 and logs nothing; deleting 4 empties the list.
// Neither announces anything on the bus.
TEST(DeviceHalBusTest, DeleteDeviceRemovesOnlyAnExistingDevice) {
  kx_bg::log::Capture capture;
  HalFixture hal;
  auto devices = hal.state.get_device_list(UserId::user(1));
  insert_fake(devices, 4, UserId::user(1), std::make_shared<FakeBehaviour>());
  device_hal::dispatch(hal.context(), GlobalEvent::DeleteDevice{{UserId::user(1), 9}});
  hal.run_tasks();
  EXPECT_EQ(devices.ids(), (std::vector<std::uint8_t>{4}));
  device_hal::dispatch(hal.context(), GlobalEvent::DeleteDevice{{UserId::user(1), 4}});
  hal.run_tasks();
  EXPECT_EQ(devices.size(), 0u);
  EXPECT_TRUE(capture.records().empty());
  EXPECT_TRUE(hal.bus_events().empty());
}

// MissingDevice carries only an id and acts on the lab list alone, so user 1's device 4 stays. The
// lab room gets one push whose payload is an array of the event name and a JSON string holding the
// device and user ids.
TEST(DeviceHalBusTest, MissingDeviceAlwaysRemovesTheLabDeviceAndTellsTheLabRoom) {
  HalFixture hal;
  auto lab = hal.state.get_device_list(UserId::lab());
  auto user = hal.state.get_device_list(UserId::user(1));
  insert_fake(lab, 4, UserId::lab(), std::make_shared<FakeBehaviour>());
  insert_fake(user, 4, UserId::user(1), std::make_shared<FakeBehaviour>());
  device_hal::dispatch(hal.context(), GlobalEvent::MissingDevice{4});
  hal.run_tasks();
  EXPECT_EQ(lab.size(), 0u);
  EXPECT_EQ(user.ids(), (std::vector<std::uint8_t>{4}));
  const auto pushes = hal.bus_events_of<GlobalEvent::TxWebSocket>();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].message.user_id, UserId::lab());
  EXPECT_EQ(pushes[0].message.payload, R"(["missing_lab_device","{\"device_id\":4,\"user_id\":\"L\"}"])");
}

// Each of two users gets a fake at id 1 and an enabled PID controller reading and writing it. An
// Estop for user 1 stops its device once and disables its controller, while user 2's are
// untouched.
TEST(DeviceHalBusTest, EstopStopsOnlyThatUsersDevicesAndControllers) {
  HalFixture hal;
  std::vector<std::shared_ptr<FakeBehaviour>> behaviours;
  for (std::uint64_t number : {1, 2}) {
    const UserId user = UserId::user(number);
    auto devices = hal.state.get_device_list(user);
    behaviours.push_back(std::make_shared<FakeBehaviour>());
    insert_fake(devices, 1, user, behaviours.back());
    kx_types::pid::messages::CreatePidControllersMessage create;
    kx_types::pid::messages::ControllerCreateMessage controller;
    controller.input = {0, 0, 1, 0};
    controller.output = {0, 0, 1, 0};
    controller.pid.enabled = true;
    create.controllers.push_back(controller);
    ASSERT_TRUE(hal.state.get_pid_controller_list(user).insert_from_create_message(devices, create));
  }
  device_hal::dispatch(hal.context(), GlobalEvent::Estop{{UserId::user(1), std::nullopt}});
  hal.run_tasks();
  EXPECT_EQ(behaviours[0]->estops.load(), 1);
  EXPECT_EQ(behaviours[1]->estops.load(), 0);
  auto enabled = [&](std::uint64_t number) {
    return (*hal.state.get_pid_controller_list(UserId::user(number)).get(0))->pid.enabled;
  };
  EXPECT_FALSE(enabled(1));
  EXPECT_TRUE(enabled(2));
}

// Events for workers, the runtime and the lab reset, and a frame for device 1, neither update nor
// remove the lab device and log nothing. Shutdown then returns true.
TEST(DeviceHalBusTest, EventsForOtherTasksChangeNothing) {
  kx_bg::log::Capture capture;
  HalFixture hal;
  auto behaviour = std::make_shared<FakeBehaviour>();
  auto lab = hal.state.get_device_list(UserId::lab());
  insert_fake(lab, 1, UserId::lab(), behaviour);
  common::interface::Message frame;
  frame.device_id = 1;
  const std::vector<GlobalEvent> events = {
      GlobalEvent::StopAllWorkers{}, GlobalEvent::StopCommWorker{1}, GlobalEvent::Restart{},
      GlobalEvent::HandleInterfaceData{{common::interface::InterfaceMessage{common::interface::InterfaceMessage::Can{frame}}}},
      GlobalEvent::ResetLabDevices{}, GlobalEvent::AddCommWorker{3}};
  for (const auto& event : events) EXPECT_FALSE(device_hal::dispatch(hal.context(), event));
  hal.run_tasks();
  EXPECT_EQ(behaviour->updates.load(), 0);
  EXPECT_EQ(lab.size(), 1u);
  EXPECT_TRUE(capture.records().empty());
  EXPECT_TRUE(device_hal::dispatch(hal.context(), GlobalEvent::Shutdown{}));
}

}  // namespace
}  // namespace device_hal_bus_test
