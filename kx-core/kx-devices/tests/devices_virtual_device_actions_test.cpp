// The actions of a filtration device's children, turned into commands for the controller.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "kx-core/common/types/overloaded.h"
#include "kx-core/kx-devices/src/virtual_device/device.h"
#include "kx-core/kx-devices/tests/devices_board_support.h"
#include "kx-core/kx-devices/tests/devices_test_support.h"
#include "kx-core/kx-protocol/command/ids.h"
#include "kx-core/kx-protocol/command/types/systems/tff.h"

namespace devices_virtual_device_actions_test {
namespace {

using common::device::kinds::Type;
using common::interface::Interface;
using kx_devices::virtual_device::VirtualDevice;
namespace tff = kx_protocol::command::types::systems::tff;
namespace id = kx_protocol::command::id;
using kx_protocol::command::pump::start::Command;
using tff::action::PumpAction;
using tff::action::PumpActionKind;

// The filtration device's own id. Its six children are addressed 11 to 16 (pumps 11–13,
// transducers 14, balances 15, pinch valve 16), and 9, 10 and 17 are refused below.
constexpr std::uint8_t controller_id = 10;

// A fresh Can-interface device for each case, given id 10 and user 3 by hand so the expected
// frames have a fixed node and owner.
VirtualDevice filtration() {
  auto device = kx_devices::virtual_device::make(devices_test::add_message(Type::VirtualDevice, 0, 0, Interface::Can));
  device.base_.device_id = controller_id;
  device.base_.user_id = common::types::user::UserId::user(3);
  return device;
}

// Unwraps the conversion directly; only short literal names are passed.
kx_protocol::encoding::Text32 text(const char* value) { return kx_protocol::encoding::Text32::from(value).value(); }

// What a child's action comes to.
struct Silent {};                 // success, nothing sent
// With `prefix` only the start is compared, for errors whose text goes on past the echoed action
// with a reading failure after ", ".
struct Refused {
  std::string text;               // the display text, or its start when `prefix`
  bool prefix = false;
};
using Outcome = std::variant<Silent, Refused, tff::set_config::Commands, tff::action::Commands>;

// Starts from default Commands, so the expected payload differs from an empty one only in the slot
// the lambda fills; act below does the same for actions.
tff::set_config::Commands set_config(auto fill) {
  tff::set_config::Commands commands;
  fill(commands);
  return commands;
}

tff::action::Commands act(auto fill) {
  tff::action::Commands commands;
  fill(commands);
  return commands;
}

struct Case {
  const char* name;
  std::uint8_t device_id;  // the addressed child
  const char* action;
  Outcome outcome;
};

// Runs one case against its own fresh device and checks the reply by the kind of outcome the case
// names.
void expect_outcome(const Case& c) {
  auto device = filtration();
  // The action is parsed from the case's text and addressed to the case's child id, the way the
  // runtime hands it over.
  const auto reply = device.handle_action(nlohmann::json::parse(c.action), c.device_id);
  std::visit(common::types::Overloaded{
                 [&](const Silent&) {
                   ASSERT_TRUE(reply.has_value()) << c.name << ": " << devices_test::error_text(reply);
                   // Silent means success with a default ActionResponse: no messages and nothing
                   // marked changed.
                   EXPECT_EQ(*reply, kx_types::device::ActionResponse{}) << c.name;
                 },
                 [&](const Refused& refused) {
                   ASSERT_FALSE(reply.has_value()) << c.name;
                   const auto shown = common::error::to_string(reply.error());
                   if (refused.prefix) EXPECT_EQ(shown.substr(0, refused.text.size()), refused.text) << c.name;
                   else EXPECT_EQ(shown, refused.text) << c.name;
                 },
                 [&](const auto& record) {
                   using T = std::remove_cvref_t<decltype(record)>;
                   ASSERT_TRUE(reply.has_value()) << c.name << ": " << devices_test::error_text(reply);
                   // Reads the reply's frame back as the expected payload type, so the node, the
                   // command id and the payload are checked field by field.
                   const auto sent = devices_test::sent_frame<T>(*reply);
                   EXPECT_EQ(sent.node, controller_id) << c.name;
                   // Set-config payloads must travel under SET_CONFIG and action payloads under
                   // the tff ACTION id.
                   EXPECT_EQ(sent.command, (std::is_same_v<T, tff::set_config::Commands> ? id::SET_CONFIG : id::tff::ACTION))
                       << c.name;
                   EXPECT_TRUE(sent.payload == record) << c.name;
                   // Addressed like the controller's own messages.
                   const auto& message = reply->messages->front();
                   EXPECT_EQ(common::interface::device_id_of(message), controller_id);
                   // Tag 3 is the alternative that the Can-interface controller's frames use, as
                   // the child-frame interface test also expects.
                   EXPECT_EQ(message.tag(), 3u) << c.name;
                 },
             },
             c.outcome);
}

// Pump children map by id to the pump slots: 11 to pumps[0], 12 to pumps[1], 13 to pumps[2].
TEST(FiltrationChildActions, Pumps) {
  // The expected set-config keeps the name plus only the first stat and config entries; in the
  // first case {"max_ml_min":9} and the trailing null are dropped.
  tff::set_config::PumpSetConfig feed;
  feed.name = text("Feed");
  feed.stat = kx_protocol::command::pump::peristaltic::stat::Command{};
  feed.stat->tubing_id_mm = 1.6f;
  feed.scaling = kx_protocol::command::types::pump::peristaltic::masterflex::scaling::Command{};
  feed.scaling->masterflex_sn = kx_protocol::encoding::Text16::from("SN-1").value();
  feed.scaling->tx_adc_write_value_low = 900.0f;
  // The first start entry [1,2,3,12.5,2.0,4] is read field by field and passed on unchanged; the
  // second entry is ignored.
  const Command run{1, 2, 3, 12.5f, 2.0f, std::uint8_t{4}};
  // A change-speed entry [3,12.5] becomes a start whose first two fields are 0, whose third is 3
  // and whose rate is 12.5, with the last two absent.
  const Command new_speed{0, 0, 3, 12.5f, std::nullopt, std::nullopt};
  // The rules traced here: an empty or absent first start entry still sends a Run with no command.
  // Stop sends only when its first entry is 1 and otherwise succeeds silently. Change speed
  // without a first entry is silent. Set-calibration, update-record and numbers pumps do not take
  // are refused with the input echoed, keys sorted and sometimes with null fields the input
  // lacked. A command that fails to read is refused with only a prefix of that echo compared.
  const Case cases[] = {
      {"set-config: the name and the first static and scaling entries", 11,
       R"({"device_id":11,"action":0,"command":{"base":{"name":"Feed"},"stat":[{"tubing_id_mm":1.6},{"max_ml_min":9}],
           "config":[{"masterflex_sn":"SN-1","tx_adc_write_value_low":900},null]}})",
       set_config([&](auto& c) { c.pumps[0] = feed; })},
      {"set-config with empty lists", 13, R"({"device_id":13,"action":0,"command":{"base":{},"stat":[],"config":[]}})",
       set_config([](auto& c) { c.pumps[2] = tff::set_config::PumpSetConfig{}; })},
      {"set-config whose first entries are absent", 12,
       R"({"device_id":12,"action":0,"command":{"base":{},"stat":[null,{"max_ml_min":1}],"config":[null]}})",
       set_config([](auto& c) { c.pumps[1] = tff::set_config::PumpSetConfig{}; })},
      {"start: the first channel's command, unchanged", 12,
       R"({"device_id":12,"action":3,"command":{"commands":[[1,2,3,12.5,2.0,4],[0,1,3,30,null,null]]}})",
       act([&](auto& c) { c.pumps[1] = PumpAction{PumpActionKind::Run, run}; })},
      {"start without entries", 11, R"({"device_id":11,"action":3,"command":{"commands":[]}})",
       act([](auto& c) { c.pumps[0] = PumpAction{PumpActionKind::Run, std::nullopt}; })},
      {"start whose first entry is absent", 13, R"({"device_id":13,"action":3,"command":{"commands":[null,[0,1,3,30,null,null]]}})",
       act([](auto& c) { c.pumps[2] = PumpAction{PumpActionKind::Run, std::nullopt}; })},
      {"stop asked for", 11, R"({"device_id":11,"action":4,"command":{"commands":[1,0]}})",
       act([](auto& c) { c.pumps[0] = PumpAction{PumpActionKind::Stop, std::nullopt}; })},
      {"stop with 0", 11, R"({"device_id":11,"action":4,"command":{"commands":[0]}})", Silent{}},
      {"stop with the first entry absent", 11, R"({"device_id":11,"action":4,"command":{"commands":[null,1]}})", Silent{}},
      {"stop without entries", 11, R"({"device_id":11,"action":4,"command":{"commands":[]}})", Silent{}},
      {"change speed: a continuous start at the new rate", 12, R"({"device_id":12,"action":5,"command":{"commands":[[3,12.5],[1,1]]}})",
       act([&](auto& c) { c.pumps[1] = PumpAction{PumpActionKind::Run, new_speed}; })},
      {"change speed without a first entry", 12, R"({"device_id":12,"action":5,"command":{"commands":[null,[3,1]]}})", Silent{}},
      {"set-calibration", 13, R"({"device_id":13,"action":8,"command":{"commands":[]}})",
       Refused{R"(Invalid Action: "Invalid MasterFlex pump 3 set_calibration command {\"action\":8,\"command\":{\"commands\":[]},\"device_id\":13,\"record\":null}")"}},
      {"update-record", 11, R"({"device_id":11,"action":2,"record":true})",
       Refused{R"(Invalid Action: "{\"action\":2,\"command\":null,\"device_id\":11,\"record\":true}")"}},
      {"a number pumps do not take", 11, R"({"device_id":11,"action":6,"command":{"commands":[1]}})",
       Refused{R"(Invalid Action: "{\"action\":6,\"command\":{\"commands\":[1]},\"device_id\":11}")"}},
      {"simulation parameters", 12, R"({"device_id":12,"action":1,"command":{"commands":[]}})",
       Refused{R"(Invalid Action: "{\"action\":1,\"command\":{\"commands\":[]},\"device_id\":12}")"}},
      {"a command that does not read", 11, R"({"device_id":11,"action":3,"command":{"commands":"x"}})",
       Refused{R"(Invalid Action: "{\"action\":3,\"command\":{\"commands\":\"x\"},\"device_id\":11}, )", true}},
      {"a set-calibration record that does not read", 12,
       R"({"device_id":12,"action":8,"command":{"commands":[1]}})", Refused{R"(Invalid Action: "{\"action\":8,\"command\":{\"commands\":[1]},\"device_id\":12}, )", true}},
  };
  for (const auto& c : cases) expect_outcome(c);
}

// Transducers (id 14) treat set-config without a name, simulation parameters, update-record and
// tare as successes that send nothing; only a rename, a start and an unreadable set-config are
// refused.
TEST(FiltrationChildActions, PressureTransducersTakeNoCommand) {
  const Case cases[] = {
      {"set-config without a name", 14, R"({"device_id":14,"action":0,"command":{"base":{}}})", Silent{}},
      {"set-config with a size only", 14, R"({"device_id":14,"action":0,"command":{"base":{"size":2},"stat":1}})", Silent{}},
      {"simulation parameters", 14, R"({"device_id":14,"action":1,"command":[[1,null,null]]})", Silent{}},
      {"update-record", 14, R"({"device_id":14,"action":2,"record":false})", Silent{}},
      {"tare", 14, R"({"device_id":14,"action":7,"command":{"commands":[1,1,1]}})", Silent{}},
      // The controller is never told the transducers' name: a rename is refused, not reported done.
      {"set-config that renames them", 14, R"({"device_id":14,"action":0,"command":{"base":{"name":"P"}}})",
       Refused{R"(Invalid Action: "{\"action\":0,\"command\":{\"base\":{\"interface\":null,\"name\":\"P\",\"size\":null},\"config\":null,\"stat\":null},\"device_id\":14,\"record\":null}")"}},
      {"start", 14, R"({"device_id":14,"action":3,"command":{"commands":[]}})",
       Refused{R"(Invalid Action: "{\"action\":3,\"command\":{\"commands\":[]},\"device_id\":14}")"}},
      {"a set-config that does not read", 14, R"({"device_id":14,"action":0})", Refused{R"(Invalid Action: "{\"action\":0,\"device_id\":14}, )", true}},
  };
  for (const auto& c : cases) expect_outcome(c);
}

// Balances (id 15): set-config sends the balance part with its name or without one. Zero takes the
// first three entries of its list, with 1 becoming true and null staying absent, so [1,null,1,1]
// gives {true, none, true}. Tare [1,0,2] is expected as {false, none, none}, and an empty tare
// still sends a default action.
TEST(FiltrationChildActions, Balances) {
  const Case cases[] = {
      {"set-config: the balances' own part", 15, R"({"device_id":15,"action":0,"command":{"base":{"name":"Scales"}}})",
       set_config([](auto& c) { c.balance = tff::set_config::BalanceSetConfig{text("Scales")}; })},
      {"set-config without a name", 15, R"({"device_id":15,"action":0,"command":{"base":{}}})",
       set_config([](auto& c) { c.balance = tff::set_config::BalanceSetConfig{}; })},
      {"zero: channels asking for it, of the first three", 15, R"({"device_id":15,"action":11,"command":{"commands":[1,null,1,1]}})",
       act([](auto& c) { c.balances = {true, std::nullopt, true}; })},
      {"tare", 15, R"({"device_id":15,"action":7,"command":{"commands":[1,0,2]}})",
       act([](auto& c) { c.balances = {false, std::nullopt, std::nullopt}; })},
      {"tare without entries is still sent", 15, R"({"device_id":15,"action":7,"command":{"commands":[]}})",
       act([](auto&) {})},
      {"simulation parameters", 15, R"({"device_id":15,"action":1,"command":[[1,2,null]]})",
       Refused{R"(Invalid Action: "{\"action\":1,\"command\":[[1.0,2.0,null]],\"device_id\":15,\"record\":null}")"}},
      {"update-record", 15, R"({"device_id":15,"action":2})",
       Refused{R"(Invalid Action: "{\"action\":2,\"command\":null,\"device_id\":15,\"record\":null}")"}},
      {"set-position", 15, R"({"device_id":15,"action":6,"command":{"commands":[]}})",
       Refused{R"(Invalid Action: "{\"action\":6,\"command\":{\"commands\":[]},\"device_id\":15}")"}},
  };
  for (const auto& c : cases) expect_outcome(c);
}

// Pinch valve (id 16): set-position sends only its first entry, 0.5 from [0.5,0.75]. With an empty
// list or an absent first entry it still sends the action with no position.
TEST(FiltrationChildActions, PinchValve) {
  const Case cases[] = {
      {"set-config", 16, R"({"device_id":16,"action":0,"command":{"base":{"name":"Clamp"}}})",
       set_config([](auto& c) { c.pinch_valve = tff::set_config::PinchValveSetConfig{text("Clamp")}; })},
      {"set-config without a name", 16, R"({"device_id":16,"action":0,"command":{"base":{}}})",
       set_config([](auto& c) { c.pinch_valve = tff::set_config::PinchValveSetConfig{}; })},
      {"set-position: the first channel", 16, R"({"device_id":16,"action":6,"command":{"commands":[0.5,0.75]}})",
       act([](auto& c) { c.pinch_valve = tff::action::PinchValveAction{true, 0.5f}; })},
      {"set-position without entries", 16, R"({"device_id":16,"action":6,"command":{"commands":[]}})",
       act([](auto& c) { c.pinch_valve = tff::action::PinchValveAction{true, std::nullopt}; })},
      {"set-position whose first entry is absent", 16, R"({"device_id":16,"action":6,"command":{"commands":[null,1]}})",
       act([](auto& c) { c.pinch_valve = tff::action::PinchValveAction{true, std::nullopt}; })},
      {"update-record", 16, R"({"device_id":16,"action":2,"record":null})",
       Refused{R"(Invalid Action: "{\"action\":2,\"command\":null,\"device_id\":16,\"record\":null}")"}},
      {"tare", 16, R"({"device_id":16,"action":7,"command":{"commands":[1]}})",
       Refused{R"(Invalid Action: "{\"action\":7,\"command\":{\"commands\":[1]},\"device_id\":16}")"}},
  };
  for (const auto& c : cases) expect_outcome(c);
}

// Any id outside 11–16, including the controller's own 10, is refused with the whole input echoed.
// So is any action whose number is missing, negative or text, or any input that is not an object
// at all.
TEST(FiltrationChildActions, ActionsNoChildCanTake) {
  const Case cases[] = {
      {"addressed to the controller itself", 10, R"({"device_id":10,"action":3,"command":{"commands":[]}})",
       Refused{R"(Invalid Action: "{\"action\":3,\"command\":{\"commands\":[]},\"device_id\":10}")"}},
      {"below the controller", 9, R"({"device_id":9,"action":4,"command":{"commands":[1]}})",
       Refused{R"(Invalid Action: "{\"action\":4,\"command\":{\"commands\":[1]},\"device_id\":9}")"}},
      {"past the last child", 17, R"({"device_id":17,"action":6,"command":{"commands":[1]}})",
       Refused{R"(Invalid Action: "{\"action\":6,\"command\":{\"commands\":[1]},\"device_id\":17}")"}},
      {"no action number", 11, R"({"device_id":11,"command":{"commands":[]}})",
       Refused{R"(Invalid Action: "{\"command\":{\"commands\":[]},\"device_id\":11}")"}},
      {"a negative action number", 15, R"({"device_id":15,"action":-7})", Refused{R"(Invalid Action: "{\"action\":-7,\"device_id\":15}")"}},
      {"a text action number", 16, R"({"device_id":16,"action":"6"})", Refused{R"(Invalid Action: "{\"action\":\"6\",\"device_id\":16}")"}},
      {"not an object", 11, R"([11,3,null,{"commands":[]}])", Refused{R"(Invalid Action: "[11,3,null,{\"commands\":[]}]")"}},
  };
  for (const auto& c : cases) expect_outcome(c);
}

}  // namespace
}  // namespace devices_virtual_device_actions_test
