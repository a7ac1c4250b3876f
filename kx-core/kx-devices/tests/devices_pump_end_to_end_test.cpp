// A simulated peristaltic pump and a pump on the stepper-motor board in one device list, driven
// the way the device runtime drives them: actions through the routing, ticks and board frames
// through update_and_record, an emergency stop, the resume offer and the resume actions routed
// back.

#include <gtest/gtest.h>

#include "kx-core/kx-devices/src/lib/factory.h"
#include "kx-core/kx-devices/src/lib/routing.h"
#include "kx-core/kx-devices/src/pump/peristaltic/device.h"
#include "kx-core/kx-protocol/command/ids.h"
#include "kx-core/kx-protocol/command/types/pump/peristaltic/kestrix.h"
#include "kx-core/kx-devices/tests/devices_pump_support.h"
#include "kx-core/kx-devices/tests/devices_test_support.h"

namespace devices_pump_end_to_end_test {
namespace {

using common::device::kinds::Type;
using common::interface::Interface;
using nlohmann::json;
using pump_test::debug_of;
namespace id = kx_protocol::command::id;

struct Captured {
  std::vector<kx_types::recordable::DeviceRecordableUpdate> updates;
  kx_types::recordable::RecordablePublisher publisher() {
    return [this](kx_types::recordable::DeviceRecordableUpdate update) -> std::expected<void, std::string> {
      updates.push_back(std::move(update));
      return {};
    };
  }
};

std::uint8_t add(kx_types::device::DeviceList& devices, Interface interface, std::uint8_t id) {
  auto message = devices_test::add_message(Type::PeristalticPump, 1, 0, interface, true);
  message.device_id = id;
  auto made = kx_devices::create_device(message);
  EXPECT_TRUE(made.has_value());
  auto added = devices.add_device({message.user_id, message.device_id, message.name, message.virtual_device_id},
                                  std::move(*made));
  EXPECT_TRUE(added.has_value());
  return added.value_or(0);
}

kx_devices::RoutedResponse route(const kx_types::device::DeviceList& devices, const json& action) {
  auto routed = kx_devices::json_to_interface_message(action, devices);
  EXPECT_TRUE(routed.has_value()) << action.dump() << ": " << debug_of(routed);
  if (!routed || !*routed) return {};
  return **routed;
}

kx_types::device::UpdateResponse feed(const kx_types::device::DeviceList& devices, std::uint8_t id,
                                      const common::interface::InterfaceMessage& message, std::int64_t now,
                                      Captured& captured) {
  auto device = devices.get_mut(id);
  EXPECT_TRUE(device.has_value());
  auto outcome = (*device)->device->update_and_record(message, now, captured.publisher());
  EXPECT_TRUE(outcome.has_value()) << debug_of(outcome);
  return outcome.value_or(kx_types::device::UpdateResponse{});
}

const kx_devices::pump::peristaltic::Live& live(const kx_types::device::DeviceList& devices, std::uint8_t id) {
  auto device = devices.get(id);
  return dynamic_cast<const kx_devices::pump::peristaltic::Pump&>(*(*device)->device).inner.live.at(0);
}

TEST(PumpsEndToEnd, ASimulatedAndABoardPumpFromStartToResume) {
  kx_types::device::DeviceList devices;
  ASSERT_EQ(add(devices, Interface::Sim, 1), 1);
  ASSERT_EQ(add(devices, Interface::Can, 2), 2);
  {
    auto board = devices.get(2);
    EXPECT_EQ((*board)->device->base().name, "peristaltic_pump_000002");
    EXPECT_EQ((*board)->device->base().interface, Interface::Can);
  }

  // Started: the simulated pump runs at once, the board pump gets a start frame.
  auto sim_start = route(devices, json::parse(R"({"device_id":1,"action":3,"command":{"commands":[[0,1,3,30,null,null]]}})"));
  EXPECT_FALSE(sim_start.messages.has_value());
  EXPECT_FALSE(sim_start.changed);
  auto board_start = route(devices, json::parse(R"({"device_id":2,"action":3,"command":{"commands":[[1,2,3,12,2,4]]}})"));
  ASSERT_TRUE(board_start.messages.has_value());
  ASSERT_EQ(board_start.messages->size(), 1u);
  const auto* frame = common::interface::frame_of(board_start.messages->front());
  ASSERT_NE(frame, nullptr);
  auto parsed = kx_protocol::protocol::v1::parse_command(frame->bytes());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->markers.device_id, 2);
  EXPECT_EQ(parsed->markers.command, id::pump::START);
  EXPECT_EQ(live(devices, 2).ml_target, 2.0);

  // Ticks move the simulated pump; the board's report moves the other.
  Captured captured;
  const std::int64_t now = 1'700'000'000'000;
  feed(devices, 1, pump_test::tick_at(0), now, captured);
  feed(devices, 1, pump_test::tick_at(2000), now + 2000, captured);
  EXPECT_EQ(live(devices, 1).ml_done, 1.0);
  using Status = kx_protocol::command::types::pump::peristaltic::kestrix::status::Commands;
  auto reported = feed(devices, 2, pump_test::frame_in(Status{{288.0f, 9600, 2}}, id::STATUS), now + 2100, captured);
  EXPECT_EQ(reported.command, id::STATUS);
  EXPECT_EQ(live(devices, 2).ml_min, 12.0f);
  EXPECT_EQ(live(devices, 2).ml_done, 2.0);
  ASSERT_EQ(captured.updates.size(), 3u);
  EXPECT_EQ(captured.updates[0].device_id, 1);
  EXPECT_EQ(captured.updates[0].data.at(1),
            json::parse(R"({"md0":[1700000000000,0.0],"mm0":[1700000000000,30.0],"d0":[1700000000000,1],"m0":[1700000000000,0]})"));
  EXPECT_EQ(captured.updates[1].data.at(1), json::parse(R"({"md0":[1700000002000,1.0]})"));
  EXPECT_EQ(captured.updates[2].device_id, 2);
  EXPECT_EQ(captured.updates[2].data.at(2),
            json::parse(R"({"md0":[1700000002100,2.0],"mm0":[1700000002100,12.0],"d0":[1700000002100,2],"m0":[1700000002100,1]})"));

  // A failed frame records nothing.
  {
    auto board = devices.get_mut(2);
    auto failed = (*board)->device->update_and_record(pump_test::tick_at(0), now + 2200, captured.publisher());
    EXPECT_EQ(debug_of(failed), "Protocol(Parsing(MissingAll))");
  }
  EXPECT_EQ(captured.updates.size(), 3u);

  // The emergency stop: both pumps belong to a numbered user, so both stop and cache their run.
  devices.estop();
  EXPECT_EQ(live(devices, 1).status, 0);
  EXPECT_EQ(live(devices, 2).ml_min, 0.0f);
  auto offers = devices.get_eresume_messages();
  EXPECT_EQ(offers.action, "confirm");
  ASSERT_EQ(offers.messages.size(), 2u);
  EXPECT_EQ(offers.messages[0].messages,
            std::vector<std::string>{"Pump 0: Resume continuous clockwise operation at 30 mL/min."});
  EXPECT_EQ(offers.messages[1].messages,
            std::vector<std::string>{"Pump 0: Resume finite counter-clockwise operation at 12 mL/min for 0.0000 mL."});

  // Resumed: each action routes back to its pump.
  auto actions = devices.execute_eresume(kx_types::device::DeviceList::ResumeSelection{{1, {1}}, {2, {1}}});
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0], json::parse(R"({"device_id":1,"action":3,"record":null,"command":{"commands":[[0,1,3,30.0,null,null]]}})"));
  auto sim_again = route(devices, actions[0]);
  EXPECT_FALSE(sim_again.messages.has_value());
  EXPECT_EQ(live(devices, 1).status, 1);
  EXPECT_EQ(live(devices, 1).ml_min, 30.0f);
  // The board run had pumped its whole target: a finite start of nothing is refused by no check
  // and goes out to the board.
  auto board_again = route(devices, actions[1]);
  ASSERT_TRUE(board_again.messages.has_value());
  EXPECT_FALSE(devices.get_eresume_messages().messages.size() > 0);
}

}  // namespace
}  // namespace devices_pump_end_to_end_test
