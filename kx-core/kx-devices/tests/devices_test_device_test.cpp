// The test device: its counter, and its rates set both ways (simulated and on the test board).

#include <gtest/gtest.h>

#include <string>

#include "kx-core/kx-devices/src/test_device/action.h"
#include "kx-core/kx-devices/src/test_device/device.h"
#include "kx-core/kx-devices/tests/devices_board_support.h"
#include "kx-core/kx-devices/tests/devices_test_support.h"
#include "kx-core/kx-protocol/command/types/test_device.h"

namespace devices_test_device_test {
namespace {

using common::interface::Interface;
using common::interface::InterfaceMessage;
using devices_test::error_text;
using devices_test::frame_from_board;
using TestDevice = kx_devices::test_device::Test;
using nlohmann::json;
namespace protocol = kx_protocol::command::types::test_device;

// Checks the test device's per-channel value (v) and rate (r). A simulated tick adds each rate to
// its value. Set-roc (action 65536) sets rates directly in simulation; on a Can board it only
// sends a frame, and rates change through the status frames and echoes fed to update. live turns
// the live list into JSON so each case compares all channels at once.
json live(const TestDevice& device) { return kx_json::to_value(device.inner.live); }

TEST(TestDevice, CounterGrowsByItsRatePerTickAndStopsAtItsTop) {
  auto device = TestDevice::make(2, Interface::Sim, false);
  // 4294967290 + 10 would pass the 32-bit top, so the value stops at 4294967295; channel 1 goes 5,
  // 8, 11.
  device.inner.live[0] = {4294967290u, 10};
  device.inner.live[1] = {5, 3};
  ASSERT_TRUE(device.update(InterfaceMessage::tick()));
  EXPECT_EQ(live(device), json::parse(R"([{"v":4294967295,"r":10},{"v":8,"r":3}])"));
  ASSERT_TRUE(device.update(InterfaceMessage::tick()));
  EXPECT_EQ(live(device), json::parse(R"([{"v":4294967295,"r":10},{"v":11,"r":3}])"));
  // Other messages are no step.
  auto outcome = device.update(InterfaceMessage{InterfaceMessage::Virtual{}});
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, kx_types::device::UpdateResponse{});
  EXPECT_EQ(live(device), json::parse(R"([{"v":4294967295,"r":10},{"v":11,"r":3}])"));
}

TEST(TestDevice, SimulatedSetRocAndSetConfig) {
  struct Case {
    const char* name;
    std::string action;
    std::string error;
    std::string after;
  };
  // Present entries set their channel's rate and null keeps 7. A third entry on two channels fails
  // after the first two are set. Set-config without a command succeeds and changes nothing.
  const std::vector<Case> cases{
      {"present entries set", R"({"device_id":1,"action":65536,"command":{"commands":[5,null]}})", "",
       R"([{"v":0,"r":5},{"v":0,"r":7}])"},
      {"past the last channel", R"({"device_id":1,"action":65536,"command":{"commands":[1,2,3]}})", "Invalid Index: 2",
       R"([{"v":0,"r":1},{"v":0,"r":2}])"},
      {"set-config without a command", R"({"device_id":1,"action":0})", "", R"([{"v":0,"r":7},{"v":0,"r":7}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = TestDevice::make(2, Interface::Sim, false);
    for (auto& l : device.inner.live) l.roc = 7;
    auto reply = device.handle_action(json::parse(c.action), 1);
    EXPECT_EQ(error_text(reply), c.error);
    if (reply) {
      // One frameless message for the device's interface: a tick-like nudge, not a frame.
      ASSERT_TRUE(reply->messages.has_value());
      ASSERT_EQ(reply->messages->size(), 1u);
      EXPECT_EQ(common::interface::frame_of(reply->messages->front()), nullptr);
      EXPECT_FALSE(reply->changed);
    }
    EXPECT_EQ(live(device), json::parse(c.after));
  }
}

TEST(TestDevice, BoardSetRocSendsTheWholeListAndWaitsForTheEcho) {
  auto device = TestDevice::make(2, Interface::Can, false);
  // Three entries go out for two channels: the board gets the whole list, and the live rates stay
  // 0 until an echo arrives.
  auto reply = device.handle_action(json::parse(R"({"device_id":3,"action":65536,"command":{"commands":[5,null,9]}})"), 3);
  ASSERT_TRUE(reply.has_value()) << error_text(reply);
  auto sent = devices_test::sent_frame<protocol::set_roc::Commands>(*reply);
  EXPECT_EQ(sent.node, 3);
  // 0x101 is the set-roc command id, the same id its echo carries below.
  EXPECT_EQ(sent.command, 0x101);
  EXPECT_EQ(sent.payload.entries, (std::vector<std::optional<std::uint16_t>>{5, std::nullopt, 9}));
  EXPECT_EQ(live(device), json::parse(R"([{"v":0,"r":0},{"v":0,"r":0}])"));

  auto config = device.handle_action(json::parse(R"({"device_id":3,"action":0})"), 3);
  ASSERT_TRUE(config.has_value());
  // Set-config on the board gives an empty response.
  EXPECT_EQ(*config, kx_types::device::ActionResponse{});
}

TEST(TestDevice, BoardFrames) {
  struct Case {
    const char* name;
    InterfaceMessage frame;
    std::string error;
    std::optional<std::uint16_t> command;
    std::string after;
  };
  // Status entries are [rate, value], and extra entries fail after the earlier ones apply. A tick
  // gives no value at all, which the Protocol marker checks apart from error text.
  const std::vector<Case> cases{
      {"status: rate then value", frame_from_board(6, protocol::status::Commands{{3, 7}}), "", 6,
       R"([{"v":7,"r":3},{"v":1,"r":1}])"},
      {"status past the last", frame_from_board(6, protocol::status::Commands{{3, 7}, {4, 8}, {5, 9}}),
       "Invalid Index: 2", std::nullopt, R"([{"v":7,"r":3},{"v":8,"r":4}])"},
      {"echo sets present rates", frame_from_board(0x101, protocol::set_roc::Commands{{std::nullopt, 9}}), "", 0x101,
       R"([{"v":1,"r":1},{"v":1,"r":9}])"},
      {"echo past the last", frame_from_board(0x101, protocol::set_roc::Commands{{2, 2, 2}}), "Invalid Index: 2",
       std::nullopt, R"([{"v":1,"r":2},{"v":1,"r":2}])"},
      {"a tick is not a frame", InterfaceMessage::tick(), "Protocol", std::nullopt, R"([{"v":1,"r":1},{"v":1,"r":1}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = TestDevice::make(2, Interface::Can, false);
    for (auto& l : device.inner.live) l = {1, 1};
    auto outcome = device.update(c.frame);
    if (c.error == "Protocol") {
      EXPECT_FALSE(outcome.has_value());
    } else {
      EXPECT_EQ(error_text(outcome), c.error);
    }
    if (outcome) {
      EXPECT_EQ(outcome->command, c.command);
      // Frames never mark the test device changed.
      EXPECT_FALSE(outcome->changed);
    }
    EXPECT_EQ(live(device), json::parse(c.after));
  }
}

TEST(TestDevice, RecordsValueAndRateApart) {
  auto device = TestDevice::make(1, Interface::Sim, false);
  // Turns on recording for value and rate before the first snapshot.
  device.update_recordable(true);
  device.inner.live[0].roc = 2;
  auto first = device.to_recordable_stream(10);
  ASSERT_TRUE(device.update(InterfaceMessage::tick()));
  // The rate stays 2 across the tick, so the second snapshot omits it and keeps only the value
  // that moved.
  auto second = device.to_recordable_stream(20);
  const auto& a = std::get<kx_types::recordable::types::test_device::Stream>(first.value);
  const auto& b = std::get<kx_types::recordable::types::test_device::Stream>(second.value);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_TRUE(a[0].v.has_value());
  EXPECT_TRUE(a[0].r.has_value());
  EXPECT_TRUE(b[0].v.has_value()) << "the value changed";
  EXPECT_FALSE(b[0].r.has_value()) << "the rate did not";
}

}  // namespace
}  // namespace devices_test_device_test
