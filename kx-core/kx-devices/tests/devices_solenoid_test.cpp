// The simulated solenoid valve: its actions and recording, and its whole path from the factory
// through a device list, the routing and the simulation tick to its written object.

#include <gtest/gtest.h>

#include "kx-core/kx-devices/src/lib/factory.h"
#include "kx-core/kx-devices/src/lib/hooks.h"
#include "kx-core/kx-devices/src/lib/routing.h"
#include "kx-core/kx-devices/src/valve/solenoid/action.h"
#include "kx-core/kx-devices/src/valve/solenoid/device.h"
#include "kx-core/kx-devices/tests/devices_test_support.h"

namespace devices_solenoid_test {
namespace {

using common::interface::Interface;
using devices_test::error_text;
using kx_devices::valve::solenoid::SolenoidValve;
using nlohmann::json;

// Collects each live channel's position in channel order, so a whole valve can be compared at
// once.
std::vector<std::uint8_t> positions(const SolenoidValve& valve) {
  std::vector<std::uint8_t> out;
  for (const auto& live : valve.inner.live) out.push_back(live.position);
  return out;
}

TEST(SolenoidValve, SetPositionWalksTheEntriesInOrder) {
  struct Case {
    const char* name;
    std::size_t channels;
    std::string commands;
    std::vector<std::uint8_t> after;
    std::string error;
  };
  // In action 6 (set position), null entries are skipped. Entries past the channel count fail with
  // the first bad index, after the earlier entries are already applied. For example, [4,5,6] on
  // two channels leaves {4,5} and reports index 2.
  const Case cases[] = {
      {"present entries set, absent ones keep", 3, "[1,null,0]", {1, 9, 0}, ""},
      {"a long list applies what fits", 2, "[4,5,6]", {4, 5}, "Invalid Index: 2"},
      {"no entries", 2, "[]", {9, 9}, ""},
      {"no range on positions", 1, "[255]", {255}, ""},
      {"a list for a valve without channels", 0, "[1]", {}, "Invalid Index: 0"},
      {"absent entries past the end are still past it", 1, "[null,null]", {9}, "Invalid Index: 1"},
  };
  // A fresh valve per case, so positions from earlier cases cannot leak in.
  for (const auto& c : cases) {
    auto valve = SolenoidValve::make(c.channels, Interface::Sim);
    // The sentinel 9 makes entries that a command leaves alone visible in the result.
    for (auto& live : valve.inner.live) live.position = 9;
    auto reply = valve.handle_action(
        json::parse(R"({"device_id":1,"action":6,"command":{"commands":)" + c.commands + "}}"), 1);
    // An empty expected error stands for a successful reply.
    EXPECT_EQ(error_text(reply), c.error) << c.name;
    // A successful set position reports no change and carries no messages.
    if (reply) {
      EXPECT_FALSE(reply->changed) << c.name;
      EXPECT_FALSE(reply->messages.has_value()) << c.name;
    }
    EXPECT_EQ(positions(valve), c.after) << c.name;
  }
}

TEST(SolenoidValve, TakesSetConfigUpdateRecordAndSetPositionOnly) {
  // An unrecognised action is reported with the whole request re-serialised and quoted.
  // nlohmann::json orders object keys alphabetically, which is why "action" comes before
  // "device_id" in the expected texts.
  const auto refused = [](const std::string& action) {
    return "Invalid Action: " + common::types::quoted(json::parse(action).dump());
  };
  // Actions 0, 2 and 6 are accepted. Other action numbers, a string action, a missing action, a
  // missing command and a non-integer position are all refused.
  const struct {
    std::string action;
    std::string error;
  } cases[] = {
      {R"({"device_id":1,"action":0,"command":{"base":{}}})", ""},
      {R"({"device_id":1,"action":0,"command":{"base":{},"stat":[1],"config":{"x":1}}})", ""},
      {R"({"device_id":1,"action":2})", ""},
      {R"({"device_id":1,"action":6,"command":{"commands":[]}})", ""},
      {R"({"device_id":1,"action":0})",
       "Invalid Action: " + common::types::quoted(R"({"action":0,"device_id":1}, missing field `command`)")},
      {R"({"device_id":1,"action":1,"command":[]})", refused(R"({"device_id":1,"action":1,"command":[]})")},
      {R"({"device_id":1,"action":12})", refused(R"({"device_id":1,"action":12})")},
      {R"({"device_id":1,"action":65536})", refused(R"({"device_id":1,"action":65536})")},
      {R"({"device_id":1,"action":"6"})", refused(R"({"device_id":1,"action":"6"})")},
      {R"({"device_id":1})", refused(R"({"device_id":1})")},
      {R"({"device_id":1,"action":6,"command":{"commands":[2.5]}})",
       "Invalid Action: " +
           common::types::quoted(R"({"action":6,"command":{"commands":[2.5]},"device_id":1}, invalid type: floating point `2.5`, expected u8)")},
  };
  for (const auto& c : cases) {
    auto valve = SolenoidValve::make(2, Interface::Sim);
    EXPECT_EQ(error_text(valve.handle_action(json::parse(c.action), 1)), c.error) << c.action;
  }
}

TEST(SolenoidValve, SetConfigRenamesAndResizes) {
  auto valve = SolenoidValve::make(1, Interface::Sim);
  valve.inner.live[0].position = 7;
  // The requested interface 1 is ignored, and the valve stays on the simulated interface.
  auto grown = valve.handle_action(json::parse(R"({"device_id":1,"action":0,"command":{"base":{"name":"inlet","size":3,"interface":1}}})"), 1);
  ASSERT_TRUE(grown.has_value());
  EXPECT_TRUE(grown->changed);
  EXPECT_FALSE(grown->messages.has_value());
  EXPECT_EQ(valve.base().name, "inlet");
  EXPECT_EQ(valve.base().interface, Interface::Sim);
  // Growing from one channel to three keeps the existing position 7 and starts the new channels at
  // 0.
  EXPECT_EQ(positions(valve), (std::vector<std::uint8_t>{7, 0, 0}));
  ASSERT_EQ(valve.inner.recorded.size(), 3u);
  // New channels start with recording off. The stat and emulated lists grow alongside live and
  // recorded.
  EXPECT_FALSE(valve.inner.recorded[2].position.record);
  EXPECT_EQ(valve.inner.stat.size(), 3u);
  EXPECT_EQ(valve.inner.emulated.size(), 3u);

  // A set-config without a name keeps the current one, and size 0 empties every channel list.
  auto shrunk = valve.handle_action(json::parse(R"({"device_id":1,"action":0,"command":{"base":{"size":0}}})"), 1);
  ASSERT_TRUE(shrunk.has_value());
  EXPECT_EQ(valve.size(), 0u);
  EXPECT_EQ(valve.base().name, "inlet");

  // More channels than any device has are refused before anything changes.
  for (const char* size : {"256", "18446744073709551615"}) {
    // Sizes 256 and the largest 64-bit value both fail with "Invalid Config" and leave the name
    // and size as they were.
    auto refused = valve.handle_action(
        json::parse(std::string(R"({"device_id":1,"action":0,"command":{"base":{"name":"x","size":)") + size + "}}}"), 1);
    EXPECT_EQ(error_text(refused), "Invalid Config") << size;
    EXPECT_EQ(valve.base().name, "inlet");
    EXPECT_EQ(valve.size(), 0u);
  }
}

TEST(SolenoidValve, UpdateRecordSwitchesEveryChannel) {
  auto valve = SolenoidValve::make(3, Interface::Sim);
  // The order matters: true switches every channel on, null keeps that state, and false switches
  // all off. Each of the three still reports a change.
  for (const char* record : {"true", "null", "false"}) {
    // Captured before the action, so the null case can be checked against it.
    const bool before = valve.inner.recorded[0].position.record;
    auto reply = valve.handle_action(
        json::parse(std::string(R"({"device_id":1,"action":2,"record":)") + record + "}"), 1);
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->changed);
    const bool expected = std::string(record) == "null" ? before : std::string(record) == "true";
    for (const auto& recorded : valve.inner.recorded) EXPECT_EQ(recorded.position.record, expected) << record;
  }
}

TEST(SolenoidValve, TicksAndFramesLeaveItAsItIs) {
  auto valve = SolenoidValve::make(2, Interface::Sim);
  valve.inner.live[1].position = 4;
  // Neither a tick nor a frame addressed to this valve alters any position, and each returns an
  // empty update response.
  for (const auto& message : {common::interface::InterfaceMessage::tick(),
                              common::interface::message_for_device(valve.base())}) {
    auto outcome = valve.update(message);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, kx_types::device::UpdateResponse{});
  }
  EXPECT_EQ(positions(valve), (std::vector<std::uint8_t>{0, 4}));
  // An emergency stop leaves every position as it was.
  valve.estop();
  EXPECT_EQ(positions(valve), (std::vector<std::uint8_t>{0, 4}));
  EXPECT_FALSE(valve.get_eresume_actions().has_value());
  EXPECT_FALSE(valve.get_sim_params().has_value());
  EXPECT_TRUE(valve.do_eresume_actions(nullptr).empty());
}

TEST(SolenoidValve, DebugRenderingShowsTheKindAndItsState) {
  auto valve = SolenoidValve::make(1, Interface::Sim);
  EXPECT_EQ(valve.debug_text().rfind("SolenoidValve { inner: {\"base\":", 0), 0u);
  EXPECT_NE(valve.debug_text().find("\"config\":\"Sim\""), std::string::npos);
}

// Every published recordable update, as the event bus would carry it.
struct Captured {
  std::vector<kx_types::recordable::DeviceRecordableUpdate> updates;
  kx_types::recordable::RecordablePublisher publisher() {
    // Captures this, so the Captured object must outlive every publisher it hands out. Every
    // publish succeeds and is appended in publish order.
    return [this](kx_types::recordable::DeviceRecordableUpdate update) -> std::expected<void, std::string> {
      updates.push_back(std::move(update));
      return {};
    };
  }
};

// Routes one JSON action through the device list and returns the reply's changed flag. Returns
// null when routing fails or yields no reply.
json route(const kx_types::device::DeviceList& devices, const std::string& action, std::uint8_t expected_id) {
  auto routed = kx_devices::json_to_interface_message(json::parse(action), devices);
  EXPECT_TRUE(routed.has_value()) << action << ": " << error_text(routed);
  if (!routed || !*routed) return nullptr;
  EXPECT_EQ((*routed)->device_id, expected_id);
  // No valve action here is expected to produce outgoing messages.
  EXPECT_FALSE((*routed)->messages.has_value() && !(*routed)->messages->empty()) << action;
  return (*routed)->changed;
}

TEST(SolenoidValve, EndToEnd) {
  // Added through the factory and a device list, without a name.
  auto message = devices_test::add_message(common::device::kinds::Type::SolenoidValve, 2, 0, Interface::Can, false);
  // The id is set here, and the list is expected to keep 5 rather than assign another.
  message.device_id = 5;
  // The message asks for the CAN interface, yet the device made from it reports the simulated one
  // below.
  auto made = kx_devices::create_device(message);
  ASSERT_TRUE(made.has_value());
  kx_types::device::DeviceList devices;
  auto id = devices.add_device(kx_types::device::DeviceAddition{message.user_id, message.device_id, message.name,
                                                                message.virtual_device_id},
                               std::move(*made));
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, 5);
  // The message carries no name, and the name checked below is set by the time this hook has run.
  devices.after_add_device(*id, kx_devices::after_add_hook(message));
  EXPECT_EQ(devices.ids(), (std::vector<std::uint8_t>{5}));
  {
    auto valve = devices.get(5);
    ASSERT_TRUE(valve.has_value());
    // An unnamed valve gets its kind followed by its id, padded to six digits.
    EXPECT_EQ((*valve)->device->base().name, "solenoid_valve_000005");
    EXPECT_EQ((*valve)->device->base().user_id, common::types::user::UserId::user(3));
    EXPECT_EQ((*valve)->device->base().interface, Interface::Sim);
  }

  // Driven through the routing: positions, a set-config that grows it, recording switched on.
  EXPECT_EQ(route(devices, R"({"device_id":5,"action":6,"command":{"commands":[1,2]}})", 5), json(false));
  EXPECT_EQ(route(devices, R"({"device_id":5,"action":0,"command":{"base":{"name":"drain","size":3}}})", 5), json(true));
  EXPECT_EQ(route(devices, R"({"device_id":5,"action":2,"record":true})", 5), json(true));
  EXPECT_EQ(route(devices, R"({"device_id":5,"action":6,"command":{"commands":[null,null,7]}})", 5), json(false));
  auto too_long = kx_devices::json_to_interface_message(
      json::parse(R"({"device_id":5,"action":6,"command":{"commands":[null,null,null,0]}})"), devices);
  // The commands for channels 0 to 2 are null, yet index 3 still fails on the three-channel valve.
  EXPECT_EQ(error_text(too_long), "Invalid Index: 3");

  // Ticked: recorded on change only, with the tick's time.
  Captured captured;
  // A millisecond timestamp; the ticks below are 100 ms apart.
  const std::int64_t now = 1'700'000'000'000;
  for (int tick = 0; tick < 3; ++tick) {
    auto valve = devices.get_mut(5);
    ASSERT_TRUE(valve.has_value());
    auto outcome = (*valve)->device->update_and_record(common::interface::InterfaceMessage::tick(), now + tick * 100,
                                                        captured.publisher());
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->changed);
  }
  // Only the first tick publishes, because the positions stay the same afterwards. Each channel is
  // stamped with that tick's time as [time, position].
  ASSERT_EQ(captured.updates.size(), 1u);
  EXPECT_EQ(captured.updates[0].device_id, 5);
  EXPECT_EQ(captured.updates[0].user_id, common::types::user::UserId::user(3));
  EXPECT_EQ(captured.updates[0].data.at(5), json::parse(R"({"p0":[1700000000000,1],"p1":[1700000000000,2],"p2":[1700000000000,7]})"));

  // An emergency stop leaves it as it is; a changed position is recorded at the next tick.
  devices.estop();
  // Channel 1 goes from 2 to 3 after the stop, so the next tick publishes only p1, with the new
  // tick's time.
  EXPECT_EQ(route(devices, R"({"device_id":5,"action":6,"command":{"commands":[null,3]}})", 5), json(false));
  {
    auto valve = devices.get_mut(5);
    ASSERT_TRUE((*valve)->device->update_and_record(common::interface::InterfaceMessage::tick(), now + 1000,
                                                     captured.publisher()));
  }
  ASSERT_EQ(captured.updates.size(), 2u);
  EXPECT_EQ(captured.updates[1].data.at(5), json::parse(R"({"p1":[1700000001000,3]})"));

  // Written as its typed device object.
  const auto on = R"({"r":true,"k":"OnChange","t":0,"v":)";
  // Each recorded entry shows recording on, the OnChange kind and the last recorded value. The
  // interface is written as 0, and the valve carries its new name "drain".
  EXPECT_EQ(devices.to_text(),
            std::string(R"({"5":{"device":{"type":"solenoid_valve","base":{"name":"drain","type":"solenoid_valve","device_id":5,"user_id":"3","interface":0,"virtual_device_id":null},)") +
                R"("live":[{"p":1},{"p":3},{"p":7}],"stat":[{},{},{}],"recorded":[{"p":)" + on + R"(1,"c":0}},{"p":)" + on +
                R"(3,"c":0}},{"p":)" + on + R"(7,"c":0}}],"config":"Sim"}}})");
  // The live state alone, keyed by device id.
  EXPECT_EQ(devices.to_live(), json::parse(R"({"5":[{"p":1},{"p":3},{"p":7}]})"));

  // Deleting it takes nothing else.
  devices.before_delete_device(5, kx_devices::before_delete_hook());
  // Runs after the before-delete hook; the list is expected to end empty.
  devices.delete_device(5);
  EXPECT_TRUE(devices.ids().empty());
}

}  // namespace
}  // namespace devices_solenoid_test
