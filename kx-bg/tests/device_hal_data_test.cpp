/*
 * Checks how interface messages are routed to device models: which owner and id each message kind
 * names, which device in the shared state receives it, and what follows an update. Each test
 * builds a HalFixture and inserts fake devices whose shared FakeBehaviour counts calls and sets
 * the reply. It then hands a batch to on_interface_data and calls run_tasks before reading
 * counters, bus events, the receive queue or captured log lines.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-bg/src/device_hal/device_data.h"
#include "kx-bg/src/log/capture.h"
#include "kx-bg/tests/fake_device.h"
#include "kx-bg/tests/hal_fixture.h"

namespace device_hal_data_test {
namespace {

namespace device_hal = kx_bg::device_hal;
using common::interface::InterfaceMessage;
using common::types::user::UserId;
using device_hal::GlobalEvent;
using kx_bg::testing::FakeBehaviour;
using kx_bg::testing::HalFixture;
using kx_bg::testing::insert_fake;

// Builds a bare frame that carries only an owner and a device id, the two fields the wired kinds
// are expected to resolve to.
common::interface::Message wire(UserId user, std::uint8_t id) {
  common::interface::Message message;
  message.user_id = user;
  message.device_id = id;
  return message;
}

InterfaceMessage can(UserId user, std::uint8_t id) { return {InterfaceMessage::Can{wire(user, id)}}; }
// A Pal message carries only an id, with its second field left empty and no owner, so its owner
// cannot come from the frame.
InterfaceMessage pal(std::uint8_t id) { return {InterfaceMessage::Pal{{id, {}}}}; }

// Pal is expected to resolve to the lab user whatever id it carries, while Sim and Virtual yield
// no addressee at all.
TEST(DeviceDataTest, OwnerAndIdOfEachMessageKind) {
  struct Case {
    std::string name;
    InterfaceMessage message;
    std::optional<device_hal::Addressee> addressee;
  };
  const std::vector<Case> cases = {
      {"ethernet", {InterfaceMessage::Ethernet{wire(UserId::user(3), 9)}}, device_hal::Addressee{UserId::user(3), 9}},
      {"serial", {InterfaceMessage::Serial{wire(UserId::lab(), 8)}}, device_hal::Addressee{UserId::lab(), 8}},
      {"can", can(UserId::user(1), 7), device_hal::Addressee{UserId::user(1), 7}},
      {"pal belongs to the lab", pal(6), device_hal::Addressee{UserId::lab(), 6}},
      {"sim skipped", {InterfaceMessage::Sim{}}, std::nullopt},
      {"virtual skipped", {InterfaceMessage::Virtual{}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE tags any failure with the case name, since every case shares the one EXPECT
    // below.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(device_hal::addressee_of(c.message), c.addressee);
  }
}

TEST(DeviceDataTest, OnlyMessagesThatAddressADeviceAreHandled) {
  HalFixture hal;
  auto behaviour = std::make_shared<FakeBehaviour>();
  auto user = hal.state.get_device_list(UserId::user(1));
  insert_fake(user, 3, UserId::user(1), behaviour);
  // The Sim and Virtual entries must be dropped; only the Can frame for user 1, device 3 may reach
  // the fake.
  device_hal::on_interface_data(hal.context(), {{InterfaceMessage::Sim{}}, {InterfaceMessage::Virtual{}},
                                                can(UserId::user(1), 3)});
  hal.run_tasks();
  // One update and no tick: the dropped Sim message is not counted as a tick either.
  EXPECT_EQ(behaviour->updates.load(), 1);
  EXPECT_EQ(behaviour->ticks.load(), 0);
}

TEST(DeviceDataTest, PalMessageAddressesTheLabDevice) {
  HalFixture hal;
  auto lab_behaviour = std::make_shared<FakeBehaviour>();
  auto user_behaviour = std::make_shared<FakeBehaviour>();
  auto lab = hal.state.get_device_list(UserId::lab());
  auto user = hal.state.get_device_list(UserId::user(1));
  insert_fake(lab, 2, UserId::lab(), lab_behaviour);
  // Both lists hold a device 2, so a Pal frame routed to the user would show up as an update on
  // the user's fake.
  insert_fake(user, 2, UserId::user(1), user_behaviour);
  device_hal::on_interface_data(hal.context(), {pal(2)});
  hal.run_tasks();
  EXPECT_EQ(lab_behaviour->updates.load(), 1);
  EXPECT_EQ(user_behaviour->updates.load(), 0);
}

TEST(DeviceDataTest, UnknownDeviceIsLoggedAndNotCreated) {
  kx_bg::log::Capture capture;
  HalFixture hal;
  const auto message = can(UserId::user(4), 12);
  device_hal::on_interface_data(hal.context(), {message});
  hal.run_tasks();
  // Routing must not create a device for an unknown addressee; the log holds the batch line
  // followed by the invalid-message line, both built from debug_string.
  EXPECT_EQ(hal.state.get_device_list(UserId::user(4)).size(), 0u);
  EXPECT_EQ(capture.texts("kx_bg::device_hal"),
            (std::vector<std::string>{"DeviceHal: handling InterfaceMessages [" +
                                          common::interface::debug_string(message) + "]",
                                      "DeviceHal: invalid InterfaceMessage: " + common::interface::debug_string(message)}));
}

TEST(DeviceDataTest, ChangePushesGetDeviceOncePerMessageToTheOwner) {
  // Runs once with the fake reporting no change and once reporting a change.
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed);
    HalFixture hal;
    auto behaviour = std::make_shared<FakeBehaviour>();
    behaviour->changed = changed;
    auto user = hal.state.get_device_list(UserId::user(5));
    insert_fake(user, 1, UserId::user(5), behaviour);
    // The same frame twice in one batch.
    device_hal::on_interface_data(hal.context(), {can(UserId::user(5), 1), can(UserId::user(5), 1)});
    hal.run_tasks();
    const auto pushes = hal.bus_events_of<GlobalEvent::TxWebSocket>();
    // Two pushes when changed, one per message rather than one per batch; none when unchanged.
    ASSERT_EQ(pushes.size(), changed ? 2u : 0u);
    for (const auto& push : pushes) {
      EXPECT_EQ(push.message.user_id, UserId::user(5));
      // The payload starts with the get_device name and the device's JSON, whose type is "fake" as
      // set by FakeDevice's constructor.
      EXPECT_TRUE(push.message.payload.starts_with(R"(["get_device","{\"device\":{\"type\":\"fake\")"))
          << push.message.payload;
    }
  }
}

TEST(DeviceDataTest, FurtherMessagesReturnOnTheQueueAsOneEvent) {
  HalFixture hal;
  auto behaviour = std::make_shared<FakeBehaviour>();
  // Two frames that the fake's update returns as follow-ups.
  const std::vector<InterfaceMessage> follow_up = {can(UserId::lab(), 8), can(UserId::lab(), 9)};
  behaviour->follow_up = follow_up;
  auto lab = hal.state.get_device_list(UserId::lab());
  insert_fake(lab, 1, UserId::lab(), behaviour);
  device_hal::on_interface_data(hal.context(), {can(UserId::lab(), 1)});
  hal.run_tasks();
  auto queued = hal.queue_rx.try_receive();
  ASSERT_TRUE(queued);
  // Both come back in order inside a single HandleInterfaceData event, not as one event each.
  EXPECT_EQ(*queued, GlobalEvent(GlobalEvent::HandleInterfaceData{follow_up}));
  // Nothing else was queued.
  EXPECT_FALSE(hal.queue_rx.try_receive());
}

TEST(DeviceDataTest, ModelFailureIsLoggedAndNothingFollows) {
  kx_bg::log::Capture capture;
  HalFixture hal;
  auto behaviour = std::make_shared<FakeBehaviour>();
  behaviour->fail = true;
  behaviour->changed = true;
  // The change flag and follow-ups are set so that seeing neither proves a failed update stops
  // both.
  behaviour->follow_up = std::vector<InterfaceMessage>{can(UserId::lab(), 8)};
  auto lab = hal.state.get_device_list(UserId::lab());
  insert_fake(lab, 1, UserId::lab(), behaviour);
  device_hal::on_interface_data(hal.context(), {can(UserId::lab(), 1)});
  hal.run_tasks();
  EXPECT_TRUE(hal.bus_events_of<GlobalEvent::TxWebSocket>().empty());
  EXPECT_FALSE(hal.queue_rx.try_receive());
  const auto texts = capture.texts("kx_bg::device_hal");
  // The first line is the batch line; the second is the model's error text.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], "Custom(\"fake failure\")");
}

}  // namespace
}  // namespace device_hal_data_test
