// The virtual filtration device: its creation, the children it brings, the controller reports it
// splits into child frames, its failures and its record.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "kx-core/kx-devices/src/balance/device.h"
#include "kx-core/kx-devices/src/lib/factory.h"
#include "kx-core/kx-devices/src/lib/hooks.h"
#include "kx-core/kx-devices/src/pressure/transducer/device.h"
#include "kx-core/kx-devices/src/pump/peristaltic/device.h"
#include "kx-core/kx-devices/src/valve/pinch/device.h"
#include "kx-core/kx-devices/src/virtual_device/children.h"
#include "kx-core/kx-devices/src/virtual_device/device.h"
#include "kx-core/kx-devices/tests/devices_board_support.h"
#include "kx-core/kx-devices/tests/devices_test_support.h"
#include "kx-core/kx-protocol/command/ids.h"
#include "kx-core/kx-protocol/command/types/systems/tff.h"

namespace devices_virtual_device_test {
namespace {

using common::device::kinds::Type;
using common::interface::Interface;
using common::interface::InterfaceMessage;
using devices_test::add_message;
using kx_devices::virtual_device::VirtualDevice;
namespace tff = kx_protocol::command::types::systems::tff;
namespace id = kx_protocol::command::id;
using kx_protocol::command::Reading;
using PumpStatus = kx_protocol::command::pump::status::Command;

// A virtual device as the factory makes it, at `own_id` and owned by user 3 (keeping the factory's
// name).
VirtualDevice filtration(std::uint8_t own_id, Interface interface = Interface::Can, std::uint16_t sub_kind = 0) {
  // make leaves the id at 0 and keeps the factory's name, so only the id and the owner are filled
  // in.
  auto device = kx_devices::virtual_device::make(add_message(Type::VirtualDevice, 0, sub_kind, interface));
  device.base_.device_id = own_id;
  device.base_.user_id = common::types::user::UserId::user(3);
  return device;
}

// The debug rendering names the error's variants, for example Protocol(Parsing(MissingAll)),
// unlike to_string's display text.
std::string debug_of(const common::error::Error& error) { return common::error::debug_string(error); }

template <class T>
std::string error_of(const common::error::Result<T>& result) {
  return result ? std::string{} : debug_of(result.error());
}

// ---- creation and children ----

TEST(VirtualDevice, TheFactoryMakesItBySubKind) {
  struct Case {
    std::uint16_t sub_kind;
    Interface interface;
    bool tff;
  };
  // Sub-kind 0 gives the filtration configuration and six children on either interface, while 1
  // and 7 give neither. The size 4 asked for is ignored: size() stays 0.
  for (const auto& c : {Case{0, Interface::Can, true}, Case{0, Interface::Sim, true}, Case{1, Interface::Can, false},
                        Case{7, Interface::Serial, false}}) {
    auto made = kx_devices::create_device(add_message(Type::VirtualDevice, 4, c.sub_kind, c.interface, true));
    ASSERT_TRUE(made.has_value());
    const auto* device = dynamic_cast<const VirtualDevice*>(made->device.get());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->base().name, "virtual_device");
    EXPECT_EQ(device->base().type, "virtual_device");
    EXPECT_EQ(device->base().interface, c.interface);
    // The factory leaves both the id and number_devices at 0 until later steps set them.
    EXPECT_EQ(device->base().device_id, 0);
    EXPECT_EQ(device->number_devices, 0u);
    EXPECT_EQ(device->size(), 0u);
    EXPECT_EQ(device->kind(), -3);
    EXPECT_EQ(std::holds_alternative<kx_devices::virtual_device::types::kestrix_tff::Config>(device->config), c.tff);
    EXPECT_EQ(kx_devices::child_count(*device), c.tff ? 6u : 0u);
  }
  // Nothing else brings children.
  auto pump = kx_devices::create_device(add_message(Type::PeristalticPump, 1));
  // A pump reports no children.
  EXPECT_EQ(kx_devices::child_count(*pump->device), 0u);
}

TEST(VirtualDevice, ChildMessagesFollowTheParent) {
  struct Case {
    Interface parent;
    Interface children;
    bool record;
  };
  // Bus and peripheral-port parents put their children on the Virtual interface, while a simulated
  // parent keeps them simulated. The record flag is copied into each child's defaults.
  for (const auto& c : {Case{Interface::Can, Interface::Virtual, true}, Case{Interface::Pal, Interface::Virtual, false},
                        Case{Interface::Sim, Interface::Sim, true}}) {
    auto parent = common::device::DeviceBase::from_type(Type::VirtualDevice);
    parent.device_id = 10;
    parent.user_id = common::types::user::UserId::user(3);
    parent.interface = c.parent;
    const auto messages = kx_devices::virtual_device::child_messages(parent, {c.record});
    // The fixed order, names and mappings: three one-channel pumps of sub-kind 1, three transducer
    // channels, three balance channels and one pinch valve.
    const std::vector<std::tuple<std::string, Type, std::size_t, std::uint16_t>> table = {
        {"FEED PUMP", Type::PeristalticPump, 1, 1},      {"BUFFER PUMP", Type::PeristalticPump, 1, 1},
        {"PERMEATE PUMP", Type::PeristalticPump, 1, 1},  {"PRES XDCRS", Type::PressureTransducer, 3, 0},
        {"BALANCES", Type::Balance, 3, 0},               {"PINCH VALVE", Type::PinchValve, 1, 0},
    };
    ASSERT_EQ(messages.size(), table.size());
    for (std::size_t k = 0; k < table.size(); ++k) {
      const auto& [name, type, channels, sub_kind] = table[k];
      const auto& message = messages[k];
      EXPECT_EQ(message.name, name);
      EXPECT_EQ(message.mapping, (common::device::DeviceMapping{type, channels, sub_kind})) << name;
      EXPECT_EQ(message.interface, c.children) << name;
      EXPECT_EQ(message.defaults.record, c.record);
      EXPECT_EQ(message.user_id, common::types::user::UserId::user(3));
      EXPECT_EQ(message.virtual_device_id, 10);
      // No id is asked for, so the device list places each child; no json is attached.
      EXPECT_FALSE(message.device_id.has_value());
      EXPECT_FALSE(message.json.has_value());
    }
  }
}

// The configuration alternative of a made child: 0 simulated, 1 its hardware configuration.
std::size_t config_index(const kx_types::device::Device& device) {
  if (const auto* d = dynamic_cast<const kx_devices::pump::peristaltic::Pump*>(&device)) return d->inner.config.index();
  if (const auto* d = dynamic_cast<const kx_devices::pressure::transducer::PressureTransducer*>(&device)) {
    return d->inner.config.index();
  }
  if (const auto* d = dynamic_cast<const kx_devices::balance::Balance*>(&device)) return d->inner.config.index();
  if (const auto* d = dynamic_cast<const kx_devices::valve::pinch::PinchValve*>(&device)) return d->inner.config.index();
  // Returns an index no child uses, so the caller's comparison fails as well.
  ADD_FAILURE() << "not a child kind";
  return 99;
}

TEST(VirtualDevice, GenerateNodesMakesTheSixChildren) {
  struct Case {
    const char* name;
    Interface parent;
    std::size_t config;  // the children's configuration alternative
    Interface children;
  };
  // Bus and peripheral-port systems give their children configuration 1, simulated ones
  // configuration 0.
  const Case cases[] = {
      {"on a bus: the MasterFlex, SciLog, Ohaus and pinch boards", Interface::Can, 1, Interface::Virtual},
      {"on the peripheral ports", Interface::Pal, 1, Interface::Virtual},
      {"simulated: simulated children", Interface::Sim, 0, Interface::Sim},
  };
  const std::vector<std::pair<std::string, std::size_t>> kinds = {
      {"peristaltic_pump", 1},    {"peristaltic_pump", 1}, {"peristaltic_pump", 1},
      {"pressure_transducer", 3}, {"balance", 3},          {"pinch_valve", 1},
  };
  for (const auto& c : cases) {
    for (bool record : {true, false}) {
      auto device = filtration(10, c.parent);
      auto message = add_message(Type::VirtualDevice, 0, 0, c.parent, record);
      // generate_nodes sets number_devices to 6 and returns each child paired with its add
      // message, in the children table's order.
      auto children = device.generate_nodes(message);
      ASSERT_TRUE(children.has_value()) << c.name;
      EXPECT_EQ(device.number_devices, 6u);
      ASSERT_EQ(children->size(), 6u);
      for (std::size_t k = 0; k < kinds.size(); ++k) {
        const auto& [child, addition] = (*children)[k];
        ASSERT_NE(child.device, nullptr) << c.name << " " << k;
        EXPECT_EQ(child.device->registry_name(), kinds[k].first) << c.name;
        EXPECT_EQ(child.device->size(), kinds[k].second) << c.name;
        EXPECT_EQ(child.device->base().interface, c.children) << c.name;
        EXPECT_EQ(config_index(*child.device), c.config) << c.name << " " << k;
        // The add message's name comes from the children table at the same index.
        EXPECT_EQ(addition.name, std::string(kx_devices::virtual_device::children[k].name));
        EXPECT_EQ(addition.virtual_device_id, 10);
        EXPECT_EQ(addition.user_id, common::types::user::UserId::user(3));
        EXPECT_FALSE(addition.device_id.has_value());
        // `defaults` reaches every recordable of the child.
        const std::string text = kx_types::device::to_text(*child.device);
        // The child's text must hold no recordable flag opposite to `record` and at least one flag
        // matching it.
        EXPECT_EQ(text.find(record ? R"("r":false)" : R"("r":true)"), std::string::npos) << text;
        EXPECT_NE(text.find(record ? R"("r":true)" : R"("r":false)"), std::string::npos) << text;
      }
    }
  }
}

TEST(VirtualDevice, WithoutASystemItBringsNothing) {
  auto device = filtration(10, Interface::Can, 1);
  // With sub-kind 1, generate_nodes fails and leaves number_devices at 0. The after-add hook then
  // gives nothing, and the before-delete hook gives an empty list rather than no list.
  EXPECT_FALSE(device.generate_nodes(add_message(Type::VirtualDevice, 0, 1, Interface::Can)).has_value());
  EXPECT_EQ(device.number_devices, 0u);
  EXPECT_FALSE(kx_devices::after_add_device(device, add_message(Type::VirtualDevice, 0, 1)).has_value());
  EXPECT_EQ(kx_devices::before_delete_device(device), std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{}));

  // The hooks reach the model: six children, then their six ids.
  auto system = filtration(10);
  auto added = kx_devices::after_add_device(system, add_message(Type::VirtualDevice, 0));
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->size(), 6u);
  // The children are expected at the six ids after the parent: 11 to 16 for a parent at 10.
  EXPECT_EQ(kx_devices::before_delete_device(system), (std::vector<std::uint8_t>{11, 12, 13, 14, 15, 16}));
}

// ---- the controller's reports ----

InterfaceMessage from_controller(std::uint16_t command, const auto& record, std::uint8_t node = 10) {
  // On an encoding failure the EXPECT records it and an empty Data is sent, so the test goes on
  // and fails on the reply.
  auto frame = kx_protocol::encoding::encode_frame(record, node, command);
  EXPECT_TRUE(frame.has_value());
  return devices_test::can_message(frame ? std::move(*frame) : kx_protocol::data::Data{}, node);
}

using ChildPayload = std::variant<kx_protocol::command::pump::status::Commands, std::vector<Reading>, std::vector<float>,
                                  kx_protocol::command::types::pump::peristaltic::masterflex::set_config::Commands>;

// One expected child frame: its device id and the payload read back in the alternative's type.
struct ChildFrame {
  std::uint8_t id;
  ChildPayload payload;
};

// Each message's id, node, command and payload (read as the expected frame's type).
void expect_frames(const std::vector<InterfaceMessage>& messages, const std::vector<ChildFrame>& expected,
                   std::uint16_t command, const std::string& label) {
  ASSERT_EQ(messages.size(), expected.size()) << label;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& message = messages[i];
    // Addressing is checked twice: on the message and in the frame's own markers.
    EXPECT_EQ(common::interface::device_id_of(message), expected[i].id) << label << " " << i;
    const auto* frame = common::interface::frame_of(message);
    ASSERT_NE(frame, nullptr) << label;
    auto parsed = kx_protocol::protocol::v1::parse_command(frame->bytes());
    ASSERT_TRUE(parsed.has_value()) << label;
    EXPECT_EQ(parsed->markers.device_id, expected[i].id) << label << " " << i;
    EXPECT_EQ(parsed->markers.command, command) << label;
    std::visit(
        [&](const auto& want) {
          using T = std::remove_cvref_t<decltype(want)>;
          // Decoded as the expected alternative's type, so a frame of another type fails to decode
          // or to compare.
          auto got = kx_protocol::encoding::decode_payload<T>(*parsed);
          ASSERT_TRUE(got.has_value()) << label << " " << i;
          EXPECT_TRUE(*got == want) << label << " " << i;
        },
        expected[i].payload);
  }
}

// A status report gives one frame per reported pump, holding a one-entry status list. The
// transducers and balances always get three readings, with unreported channels as empty readings.
// The valve always gets one position, 1.0 when none was reported.
TEST(VirtualDevice, AStatusReportBecomesOneFramePerChild) {
  // Three distinct statuses, so a pump frame sent to the wrong id shows.
  const PumpStatus feed{12.5, 30.0f, 1};
  const PumpStatus buffer{0.25, 4.5f, 2};
  const PumpStatus permeate{3.0, 0.0f, 0};
  // What every unreported sensor channel is expected to become.
  const Reading empty{};
  const Reading weight{250.5f, std::uint8_t{0}};
  const Reading psi{1.5f, std::uint8_t{1}};
  struct Case {
    const char* name;
    std::uint8_t own_id;
    tff::status::Commands report;
    std::vector<ChildFrame> frames;
  };
  // With own id 252, the child ids count modulo 256: the permeate pump at 255, then the
  // transducers at 0, the balances at 1 and the valve at 2.
  const Case cases[] = {
      {"only the buffer pump, one balance, no pinch position",
       10,
       {{std::nullopt, buffer, std::nullopt}, {}, {std::nullopt, weight, std::nullopt}, std::nullopt},
       {{12, kx_protocol::command::pump::status::Commands{buffer}},
        {14, std::vector<Reading>{empty, empty, empty}},
        {15, std::vector<Reading>{empty, weight, empty}},
        {16, std::vector<float>{1.0f}}}},
      {"everything reported",
       10,
       {{feed, buffer, permeate}, {psi, empty, psi}, {weight, weight, weight}, 0.25f},
       {{11, kx_protocol::command::pump::status::Commands{feed}},
        {12, kx_protocol::command::pump::status::Commands{buffer}},
        {13, kx_protocol::command::pump::status::Commands{permeate}},
        {14, std::vector<Reading>{psi, empty, psi}},
        {15, std::vector<Reading>{weight, weight, weight}},
        {16, std::vector<float>{0.25f}}}},
      {"nothing reported: the sensors and the valve still hear",
       10,
       {},
       {{14, std::vector<Reading>{empty, empty, empty}},
        {15, std::vector<Reading>{empty, empty, empty}},
        {16, std::vector<float>{1.0f}}}},
      {"node ids count in 8 bits",
       252,
       {{std::nullopt, std::nullopt, permeate}, {}, {}, 0.0f},
       {{255, kx_protocol::command::pump::status::Commands{permeate}},
        {0, std::vector<Reading>{empty, empty, empty}},
        {1, std::vector<Reading>{empty, empty, empty}},
        {2, std::vector<float>{0.0f}}}},
  };
  for (const auto& c : cases) {
    auto device = filtration(c.own_id);
    auto outcome = device.update(from_controller(id::STATUS, c.report, c.own_id));
    ASSERT_TRUE(outcome.has_value()) << c.name << ": " << error_of(outcome);
    EXPECT_EQ(outcome->command, id::STATUS);
    // Splitting a report changes nothing stored in the parent.
    EXPECT_FALSE(outcome->changed);
    ASSERT_TRUE(outcome->messages.has_value());
    expect_frames(*outcome->messages, c.frames, id::STATUS, c.name);
  }
}

// Only the pump parts of a set-config report are passed on, as one MasterFlex set-config frame per
// reported pump. A balance name or absent pumps give no frame, though the message list is still
// present.
TEST(VirtualDevice, ASetConfigReportGoesToTheReportedPumps) {
  using MasterFlexSetConfig = kx_protocol::command::types::pump::peristaltic::masterflex::set_config::Commands;
  tff::set_config::PumpSetConfig feed;
  feed.name = kx_protocol::encoding::Text32::from("feed").value();
  feed.stat = kx_protocol::command::pump::peristaltic::stat::Command{};
  feed.stat->tubing_id_mm = 1.6f;
  tff::set_config::PumpSetConfig permeate;
  permeate.scaling = kx_protocol::command::types::pump::peristaltic::masterflex::scaling::Command{};
  permeate.scaling->tx_adc_write_value_low = 900.0f;
  tff::set_config::Commands with_names;
  with_names.balance = tff::set_config::BalanceSetConfig{kx_protocol::encoding::Text32::from("scales").value()};
  struct Case {
    const char* name;
    tff::set_config::Commands report;
    std::vector<ChildFrame> frames;
  };
  tff::set_config::Commands two_pumps;
  // Pumps 1 and 3 are reported, so frames go to ids 11 and 13, with nothing for 12.
  two_pumps.pumps = {feed, std::nullopt, permeate};
  const Case cases[] = {
      {"no pumps: an empty list", {}, {}},
      {"the other parts are not passed on", with_names, {}},
      {"pumps 1 and 3",
       two_pumps,
       {{11, ChildPayload{std::in_place_type<MasterFlexSetConfig>, tff::set_config::to_masterflex_set_config(feed)}},
        {13,
         ChildPayload{std::in_place_type<MasterFlexSetConfig>, tff::set_config::to_masterflex_set_config(permeate)}}}},
  };
  for (const auto& c : cases) {
    auto device = filtration(10);
    auto outcome = device.update(from_controller(id::SET_CONFIG, c.report));
    ASSERT_TRUE(outcome.has_value()) << c.name << ": " << error_of(outcome);
    EXPECT_EQ(outcome->command, id::SET_CONFIG);
    EXPECT_FALSE(outcome->changed);
    ASSERT_TRUE(outcome->messages.has_value()) << c.name;
    expect_frames(*outcome->messages, c.frames, id::SET_CONFIG, c.name);
  }
  // The one-entry lists the pumps are sent.
  auto sent = tff::set_config::to_masterflex_set_config(feed);
  EXPECT_EQ(sent.name->view(), "feed");
  ASSERT_EQ(sent.stat.entries.size(), 1u);
  EXPECT_EQ(sent.stat.entries[0]->tubing_id_mm, 1.6f);
  ASSERT_EQ(sent.scaling.entries.size(), 1u);
  // feed had no scaling, so its single scaling entry is absent rather than the list being empty.
  EXPECT_FALSE(sent.scaling.entries[0].has_value());
}

TEST(VirtualDevice, ChildFramesTravelLikeTheControllersOwn) {
  struct Case {
    Interface interface;
    std::size_t tag;  // InterfaceMessage alternative
  };
  // Each controller interface maps to one message alternative: Can 3, Serial 1, Ethernet 0, Pal 4.
  // An empty report still gives three frames, to ids 24, 25 and 26: the transducers, balances and
  // valve of a system at 20.
  for (const auto& c : {Case{Interface::Can, 3}, Case{Interface::Serial, 1}, Case{Interface::Ethernet, 0},
                        Case{Interface::Pal, 4}}) {
    auto device = filtration(20, c.interface);
    auto outcome = device.update(from_controller(id::STATUS, tff::status::Commands{}, 20));
    ASSERT_TRUE(outcome.has_value()) << error_of(outcome);
    ASSERT_EQ(outcome->messages->size(), 3u);
    // The first frame goes to the transducers, four ids past the parent.
    std::uint8_t child = 24;
    for (const auto& message : *outcome->messages) {
      EXPECT_EQ(message.tag(), c.tag);
      EXPECT_EQ(common::interface::device_id_of(message), child++);
      // Can frames carry the owner, user 3, and no interval.
      if (const auto* wire = std::get_if<InterfaceMessage::Can>(&message.value)) {
        EXPECT_EQ(wire->message.user_id, common::types::user::UserId::user(3));
        EXPECT_FALSE(wire->message.interval.has_value());
      }
    }
  }
  // A simulated controller's children are ticked, not sent frames.
  auto simulated = filtration(20, Interface::Sim);
  auto outcome = simulated.update(from_controller(id::STATUS, tff::status::Commands{}, 20));
  ASSERT_TRUE(outcome.has_value());
  // Tag 2 is the tick alternative, so simulated children are stepped rather than sent a frame.
  for (const auto& message : *outcome->messages) EXPECT_EQ(message.tag(), 2u);
}

TEST(VirtualDevice, FramesItCannotTakeFailAndLeaveItAsItWas) {
  // A status command whose payload is cut, or holds an option tag of 2.
  const std::vector<std::uint8_t> cut{1, 0, 0};
  const std::vector<std::uint8_t> bad_tag{2};
  // Bytes that do not make a frame header; only the "Protocol(" prefix is checked for this case.
  kx_protocol::data::Data garbage;
  for (std::uint8_t b : {0x01, 0x0a, 0x06, 0x00}) garbage.push_back(b);
  struct Case {
    const char* name;
    InterfaceMessage message;
    std::string error;
  };
  const Case cases[] = {
      {"a simulation tick has no frame", InterfaceMessage::tick(), "Protocol(Parsing(MissingAll))"},
      {"a virtual message has none either", InterfaceMessage{InterfaceMessage::Virtual{}}, "Protocol(Parsing(MissingAll))"},
      {"a frame cut in its header", devices_test::can_message(garbage, 10), ""},
      {"a payload cut short", from_controller(id::STATUS, cut), "Protocol(Encoding("},
      {"an option tag of 2", from_controller(id::SET_CONFIG, bad_tag), "Protocol(Encoding("},
  };
  for (const auto& c : cases) {
    // A fresh device per case, so the before/after debug comparison covers only that update.
    auto device = filtration(10);
    const auto before = device.debug_text();
    auto outcome = device.update(c.message);
    ASSERT_FALSE(outcome.has_value()) << c.name;
    const auto text = debug_of(outcome.error());
    // Each of these failures is a protocol error; rfind at position 0 tests the prefix.
    EXPECT_EQ(text.rfind("Protocol(", 0), 0u) << c.name << ": " << text;
    if (!c.error.empty()) {
      EXPECT_EQ(text.substr(0, c.error.size()), c.error) << c.name;
    }
    // Debug text before and after must match, so a failed update leaves no partial change.
    EXPECT_EQ(device.debug_text(), before);
  }

  // Another command: no frames, its id.
  auto device = filtration(10);
  auto other = device.update(from_controller(id::tff::ACTION, tff::action::Commands{}));
  ASSERT_TRUE(other.has_value());
  // No messages, the command id echoed, and changed false.
  EXPECT_EQ(*other, (kx_types::device::UpdateResponse{std::nullopt, id::tff::ACTION, false}));

  // update_and_record publishes nothing of its own.
  std::size_t published = 0;
  auto recorded = device.update_and_record(from_controller(id::STATUS, tff::status::Commands{}), 1'700'000'000'000,
                                           [&](kx_types::recordable::DeviceRecordableUpdate) -> std::expected<void, std::string> {
                                             ++published;
                                             return {};
                                           });
  ASSERT_TRUE(recorded.has_value());
  // The child frames still come back even though nothing is published.
  EXPECT_EQ(recorded->messages->size(), 3u);
  EXPECT_EQ(published, 0u);
}

TEST(VirtualDevice, WithoutASystemEveryOperationIsRefused) {
  // Sub-kind 1 has no system: a status update fails with VirtualDeviceError, and an action is
  // refused with its input echoed.
  auto device = filtration(10, Interface::Can, 1);
  auto outcome = device.update(from_controller(id::STATUS, tff::status::Commands{}));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(common::error::to_string(outcome.error()), "VirtualDeviceError");
  const auto action = nlohmann::json::parse(R"({"device_id":12,"action":3,"command":{"commands":[]}})");
  auto reply = device.handle_action(action, 12);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(common::error::to_string(reply.error()),
            R"(Invalid Action: "{\"action\":3,\"command\":{\"commands\":[]},\"device_id\":12}")");
}

TEST(VirtualDevice, CommonFormsAreTheDefaults) {
  auto device = filtration(10);
  // estop, eresume, simulation parameters, record updates and live data all answer with nothing.
  device.estop();
  EXPECT_FALSE(device.get_eresume_actions().has_value());
  EXPECT_TRUE(device.do_eresume_actions(nullptr).empty());
  EXPECT_FALSE(device.get_sim_params().has_value());
  EXPECT_FALSE(device.update_recordable(true));
  EXPECT_EQ(device.into_live(), nullptr);
  EXPECT_EQ(device.base().name, "virtual_device");
  // assign_id replaces the factory name with the one given.
  device.assign_id(10, common::types::user::UserId::user(3), "filter rig", std::nullopt);
  EXPECT_EQ(device.base().name, "filter rig");
}

// ---- the record ----

TEST(VirtualDevice, ItsRecordAndDebugRendering) {
  auto system = filtration(10);
  // The base record shared by the renderings below, for id 10 and user 3.
  const std::string base = R"({"name":"virtual_device","type":"virtual_device","device_id":10,"user_id":"3","interface":1,"virtual_device_id":null})";
  // Before generate_nodes, number_devices is 0 and the system's configuration renders as
  // {"Tff":{}}.
  EXPECT_EQ(kx_types::device::to_text(system),
            R"({"type":"virtual_device","base":)" + base + R"(,"config":{"Tff":{}},"number_devices":0})");
  (void)system.generate_nodes(add_message(Type::VirtualDevice, 0));
  // Wrapped in DeviceObj, the same record sits under a "device" key.
  EXPECT_EQ(kx_types::device::to_text(kx_types::device::DeviceObj{std::make_unique<VirtualDevice>(system)}),
            R"({"device":{"type":"virtual_device","base":)" + base + R"(,"config":{"Tff":{}},"number_devices":6}})");
  EXPECT_EQ(system.debug_text().substr(0, 21), "VirtualDevice { base:");
  EXPECT_NE(system.debug_text().find("number_devices: 6, config: Tff(Config) }"), std::string::npos) << system.debug_text();

  // Sub-kind 2 has no system, so its config renders as "None".
  auto none = filtration(10, Interface::Can, 2);
  EXPECT_EQ(kx_types::device::to_text(none),
            R"({"type":"virtual_device","base":)" + base + R"(,"config":"None","number_devices":0})");
  EXPECT_NE(none.debug_text().find("number_devices: 0, config: None }"), std::string::npos) << none.debug_text();
}

}  // namespace
}  // namespace devices_virtual_device_test
