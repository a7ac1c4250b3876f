// Reading device actions: the "action" number, the action record with its command, and the
// texts of the refusals.

#include <gtest/gtest.h>

#include <string>

#include "kx-core/common/action/commands_json.h"
#include "kx-core/kx-devices/src/lib/action.h"
#include "kx-core/kx-devices/tests/devices_test_support.h"
#include "kx-core/kx-json/tests/json_test_cases.h"

namespace devices_action_test {
namespace {

using common::action::NoCommand;
using devices_test::error_text;
using kx_devices::action_code;
using kx_devices::to_action;
using nlohmann::json;
namespace commands = common::action::commands;

// Wraps a text with the project's quoting helper; every expected refusal text below is built with
// it.
std::string quoted(const std::string& text) { return common::types::quoted(text); }

// Only a JSON unsigned integer is accepted as the action number, over the whole 64-bit range up to
// 18446744073709551615. The text "3", the float 3.0, a negative number, an absent key, an array
// and a bare string are each refused.
TEST(ActionCode, OnlyANonNegativeIntegerIsAnActionNumber) {
  // A case whose `code` is empty is one that action_code must refuse.
  struct Case {
    std::string action;
    std::optional<std::uint64_t> code;
  };
  const Case cases[] = {
      {R"({"device_id":3,"action":3})", 3},
      {R"({"device_id":3,"action":65536})", 65536},
      {R"({"device_id":3,"action":18446744073709551615})", 18446744073709551615ull},
      {R"({"device_id":3,"action":"3"})", std::nullopt},
      {R"({"device_id":3,"action":3.0})", std::nullopt},
      {R"({"device_id":3,"action":-3})", std::nullopt},
      {R"({"device_id":3})", std::nullopt},
      {R"([3,3,null,null])", std::nullopt},
      {R"("x")", std::nullopt},
  };
  // Each action text is parsed first, so the refusal is compared with value.dump(), the parsed
  // value written back compactly, not with the input text as typed.
  for (const auto& c : cases) {
    const auto value = json::parse(c.action);
    auto code = action_code(value);
    if (c.code) {
      // ASSERT ends the whole test, not just this case, so `*code` is never read from a failed
      // result.
      ASSERT_TRUE(code.has_value()) << c.action;
      EXPECT_EQ(*code, *c.code) << c.action;
    } else {
      // The refusal shows the whole action, as compact text.
      EXPECT_EQ(error_text(code), "Invalid Action: " + quoted(value.dump())) << c.action;
    }
  }
}

// The reader's error of an action that fails to read, as the refusal shows it.
std::string refusal(const std::string& action, const std::string& reader_error) {
  // The quoted part is the compact dump of the parsed action, then ", ", then the reader's own
  // error. nlohmann::json sorts object keys, so for device_id 259 it reads
  // {"action":2,"device_id":259}, invalid value: integer `259`, expected u8.
  return "Invalid Action: " + quoted(json::parse(action).dump() + ", " + reader_error);
}

// Reads each action as `Command`. An empty reader error means the read must succeed and leave an
// empty error text; any other error must show up as the full refusal built by refusal().
template <class Command>
void expect_reading(const std::vector<std::pair<std::string, std::string>>& cases) {
  for (const auto& [action, reader_error] : cases) {
    auto read = to_action<Command>(json::parse(action));
    EXPECT_EQ(error_text(read), reader_error.empty() ? "" : refusal(action, reader_error)) << action;
  }
}

// The four keys are device_id, action, command and record. For NoCommand, command may be null or
// absent but never a map or a list. Record must be a boolean or null, device_id must fit in 8
// bits, and any other key is ignored.
TEST(ActionRecord, ReadsThroughTheFourKeys) {
  expect_reading<NoCommand>({
      {R"({"device_id":3,"action":2})", ""},
      {R"({"device_id":3,"action":2,"command":null})", ""},
      {R"({"device_id":3,"action":2,"record":null,"extra":{"x":[1]}})", ""},
      {R"({"device_id":3,"action":2,"command":{}})", "invalid type: map, expected unit"},
      {R"({"device_id":3,"action":2,"command":[]})", "invalid type: sequence, expected unit"},
      {R"({"device_id":3,"action":2,"record":"on"})", "invalid type: string \"on\", expected a boolean"},
      {R"({"device_id":3,"action":2,"record":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"device_id":259,"action":2})", "invalid value: integer `259`, expected u8"},
  });
  // PumpStart needs a command object that holds a "commands" list. Extra keys such as "anything"
  // are passed over.
  expect_reading<commands::PumpStart>({
      {R"({"device_id":3,"action":3,"record":true,"command":{"commands":[]},"anything":5})", ""},
      {R"({"device_id":3,"action":3})", "missing field `command`"},
      // "command" comes before "record" in byte order, so its failure is the one shown.
      {R"({"device_id":3,"action":3,"record":"x","command":5})", "invalid type: integer `5`, expected struct ActionCommand"},
  });
  // A record of true is kept in the read action.
  auto read = to_action<NoCommand>(json::parse(R"({"device_id":3,"action":2,"record":true})"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->record, true);
  // A repeated key keeps its last value: the parsed value holds it once.
  auto repeated = to_action<NoCommand>(json::parse(R"({"device_id":3,"action":9,"action":2})"));
  ASSERT_TRUE(repeated.has_value());
  EXPECT_EQ(repeated->action, 2u);
}

// Round trip: to_json_value writes an absent record as an explicit null key. Reading that written
// value back with to_action must give an action equal to the original.
TEST(ActionRecord, ASystemWrittenActionReadsBack) {
  common::action::Action<NoCommand> action{4, 2, std::nullopt, {}};
  const auto written = common::action::to_json_value(action);
  EXPECT_TRUE(written.contains("record") && written["record"].is_null());
  auto read = to_action<NoCommand>(written);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, action);
}

// Each command kind reads its "commands" list with its own entry shape, and any entry may be null.
// A tuple entry needs its exact element count: too few names the struct and its count, too many
// asks for fewer elements. A map is refused where a tuple is expected, and integer fields refuse
// floats.
TEST(OperationCommands, ListsAndEntries) {
  expect_reading<commands::PumpStart>({
      {R"({"device_id":1,"action":3,"command":{"commands":[]}})", ""},
      {R"({"device_id":1,"action":3,"command":{"commands":[null,null]}})", ""},
      {R"({"device_id":1,"action":3,"command":{"commands":[null,[0,1,3,10.5,null,null]]}})", ""},
      {R"({"device_id":1,"action":3,"command":{"commands":[[0,1,3,10]]}})",
       "invalid length 4, expected tuple struct CommandT with 6 elements"},
      {R"({"device_id":1,"action":3,"command":{"commands":[[0,1,3,10,null,null,1]]}})",
       "invalid length 7, expected fewer elements in array"},
      {R"({"device_id":1,"action":3,"command":{"commands":[{"mode":0}]}})",
       "invalid type: map, expected tuple struct CommandT"},
      {R"({"device_id":1,"action":3,"command":{"commands":[[1.0,1,3,10,null,null]]}})",
       "invalid type: floating point `1.0`, expected u8"},
      {R"({"device_id":1,"action":3,"command":{"commands":{}}})", "invalid type: map, expected a sequence"},
      {R"({"device_id":1,"action":3,"command":{}})", "missing field `commands`"},
      {R"({"device_id":1,"action":3,"command":[]})", "invalid length 0, expected struct ActionCommand with 1 element"},
      {R"({"device_id":1,"action":3,"command":[[],[]]})", "invalid length 2, expected fewer elements in array"},
  });
  // The fourth element of a PumpStart entry is the rate value, so the integer 10 reads as 10.0f.
  auto rate = to_action<commands::PumpStart>(
      json::parse(R"({"device_id":1,"action":3,"command":{"commands":[[0,1,3,10,null,null]]}})"));
  ASSERT_TRUE(rate.has_value());
  EXPECT_EQ(rate->command.commands.entries.at(0)->rate_value, 10.0f);

  // PumpStop takes its command either as a one-element array that holds the list, as in
  // [[1,null]], or as an object whose extra keys are ignored. Entries are u8 ids, so 300 is
  // refused.
  expect_reading<commands::PumpStop>({
      {R"({"device_id":1,"action":4,"command":[[1,null]]})", ""},
      {R"({"device_id":1,"action":4,"command":{"commands":[1],"extra":true}})", ""},
      {R"({"device_id":1,"action":4,"command":{"commands":[1,300]}})", "invalid value: integer `300`, expected u8"},
  });
  // PumpChangeSpeed entries are two-element tuples of a u8 and a number. A string id and a
  // one-element tuple are both refused.
  expect_reading<commands::PumpChangeSpeed>({
      {R"({"device_id":1,"action":5,"command":{"commands":[[3,12.5]]}})", ""},
      {R"({"device_id":1,"action":5,"command":{"commands":[["5",1]]}})", "invalid type: string \"5\", expected u8"},
      {R"({"device_id":1,"action":5,"command":{"commands":[[3]]}})",
       "invalid length 1, expected tuple struct CommandT with 2 elements"},
  });
  // RotaryValveSetPosition entries are two-element tuples whose second element may be null.
  expect_reading<commands::RotaryValveSetPosition>({
      {R"({"device_id":1,"action":6,"command":{"commands":[[2,null]]}})", ""},
      {R"({"device_id":1,"action":6,"command":{"commands":[[2]]}})",
       "invalid length 1, expected tuple struct CommandT with 2 elements"},
  });
  // The TricontinentInitialize list is a fixed array of exactly 16 booleans or nulls. Fifteen
  // entries are refused by length, and the integer 1 is refused as not a boolean.
  expect_reading<commands::TricontinentInitialize>({
      {R"({"device_id":1,"action":9,"command":{"commands":[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]}})",
       ""},
      {R"({"device_id":1,"action":9,"command":{"commands":[true,false,null,null,null,null,null,null,null,null,null,null,null,null,null]}})",
       "invalid length 15, expected an array of length 16"},
      {R"({"device_id":1,"action":9,"command":{"commands":[1,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]}})",
       "invalid type: integer `1`, expected a boolean"},
  });
  // SolenoidValveSetPosition entries are bare u8 positions or null. 255 is accepted, 256 and -1
  // are out of range, and true is a type error.
  expect_reading<commands::SolenoidValveSetPosition>({
      {R"({"device_id":1,"action":6,"command":{"commands":[1,null,255]}})", ""},
      {R"({"device_id":1,"action":6,"command":{"commands":[256]}})", "invalid value: integer `256`, expected u8"},
      {R"({"device_id":1,"action":6,"command":{"commands":[-1]}})", "invalid value: integer `-1`, expected u8"},
      {R"({"device_id":1,"action":6,"command":{"commands":[true]}})", "invalid type: boolean `true`, expected u8"},
  });
  // PinchValveSetPosition entries are f32. The integer 1 and null are accepted, but the numeric
  // string "0.5" is refused.
  expect_reading<commands::PinchValveSetPosition>({
      {R"({"device_id":1,"action":6,"command":{"commands":[0.5,1,null]}})", ""},
      {R"({"device_id":1,"action":6,"command":{"commands":["0.5"]}})", "invalid type: string \"0.5\", expected f32"},
  });
  // TestDeviceSetRoc entries are u16, so 65535 fits and 65536 is refused. The action number 65536
  // itself is read without complaint.
  expect_reading<commands::TestDeviceSetRoc>({
      {R"({"device_id":1,"action":65536,"command":{"commands":[65535,null]}})", ""},
      {R"({"device_id":1,"action":65536,"command":{"commands":[65536]}})", "invalid value: integer `65536`, expected u16"},
  });
  // MasterflexSetCalibration entries are Command structs. They are read from a map that needs both
  // "point" and "step", or from a three-element array; a two-element array is refused.
  expect_reading<commands::MasterflexSetCalibration>({
      {R"({"device_id":1,"action":8,"command":{"commands":[{"point":0,"step":1},[1,0,12.5],null]}})", ""},
      {R"({"device_id":1,"action":8,"command":{"commands":[{"step":1}]}})", "missing field `point`"},
      {R"({"device_id":1,"action":8,"command":{"commands":[{"point":1}]}})", "missing field `step`"},
      {R"({"device_id":1,"action":8,"command":{"commands":[[1,0]]}})", "invalid length 2, expected struct Command with 3 elements"},
  });
}

// SetSimParamsCommand's command is the list itself, with no "commands" wrapper. An empty list is
// allowed, and each entry is a three-element tuple or null.
TEST(OperationCommands, SimulationParameterLists) {
  expect_reading<common::action::SetSimParamsCommand>({
      {R"({"device_id":1,"action":1,"command":[[20.0,null,0.1],null]})", ""},
      {R"({"device_id":1,"action":1,"command":[]})", ""},
      {R"({"device_id":1,"action":1,"command":[[1,2]]})",
       "invalid length 2, expected tuple struct SetSimParamCommandT with 3 elements"},
      {R"({"device_id":1,"action":1,"command":[[1,2,3,4]]})", "invalid length 4, expected fewer elements in array"},
      {R"({"device_id":1,"action":1,"command":[{"value":1}]})",
       "invalid type: map, expected tuple struct SetSimParamCommandT"},
  });
  // The read shape has two entries. In the first, a tuple, the null middle element stays absent;
  // the second entry is absent altogether.
  auto read = to_action<common::action::SetSimParamsCommand>(
      json::parse(R"({"device_id":1,"action":1,"command":[[20.0,null,0.1],null]})"));
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->command.size(), 2u);
  EXPECT_EQ((*read->command[0])[0], 20.0f);
  EXPECT_FALSE((*read->command[0])[1].has_value());
  EXPECT_FALSE(read->command[1].has_value());
}

// The set-config forms the kinds choose between; the parts of each are read with their own rules.
using Generic = common::action::CommonSetConfig;
using SimPeristaltic = common::action::SetConfigActionCommand<
    std::optional<kx_protocol::command::pump::peristaltic::stat::Commands>, std::optional<json>>;
using MasterFlex = common::action::SetConfigActionCommand<
    kx_protocol::command::pump::peristaltic::stat::Commands,
    kx_protocol::command::types::pump::peristaltic::masterflex::scaling::Commands>;
using Free = common::action::SetConfigActionCommand<json, json>;
using Nested = common::action::SetConfigActionCommand<Generic, std::optional<json>>;

// The same action texts are read under each form, and whether a part is required or may be null
// follows its type. Generic needs only base, and its array form needs exactly three elements.
// SimPeristaltic's optional stat takes null. MasterFlex needs stat and config and refuses a null
// stat. Free's json parts must be present but may be null. Nested reads stat as a whole Generic
// set-config.
TEST(SetConfigForms, RequiredPartsAndListsFollowTheForm) {
  const std::string base_only = R"({"device_id":1,"action":0,"command":{"base":{}}})";
  const std::string null_stat = R"({"device_id":1,"action":0,"command":{"base":{},"stat":null}})";
  const std::string stat_only = R"({"device_id":1,"action":0,"command":{"base":{},"stat":[]}})";
  const std::string none = R"({"device_id":1,"action":0,"command":{}})";
  const std::string short_array = R"({"device_id":1,"action":0,"command":[{},null]})";
  // The array form with an unknown key inside base, which Generic accepts.
  const std::string three = R"({"device_id":1,"action":0,"command":[{"size":2},null,null]})";
  const std::string null_base = R"({"device_id":1,"action":0,"command":{"base":null}})";
  // A stat list of four entries mixing maps, a null and a three-element array, plus an empty
  // config list; every form that reads a stat list accepts it.
  const std::string long_stat = R"({"device_id":1,"action":0,"command":{"base":{},"stat":[{},null,[null,1.6,null],{}],"config":[]}})";
  expect_reading<Generic>({{base_only, ""}, {null_stat, ""}, {three, ""}, {none, "missing field `base`"},
                           {short_array, "invalid length 2, expected struct SetConfigActionCommand with 3 elements"},
                           {null_base, "invalid type: null, expected struct DeviceBaseData"}});
  expect_reading<SimPeristaltic>({{base_only, ""}, {null_stat, ""}, {long_stat, ""}});
  expect_reading<MasterFlex>({{base_only, "missing field `stat`"},
                              {stat_only, "missing field `config`"},
                              {none, "missing field `base`"},
                              {null_stat, "invalid type: null, expected a sequence"},
                              {long_stat, ""}});
  expect_reading<Free>({{null_stat, "missing field `config`"},
                        {R"({"device_id":1,"action":0,"command":{"base":{},"stat":null,"config":null}})", ""}});
  expect_reading<Nested>({{base_only, "missing field `stat`"},
                          {R"({"device_id":1,"action":0,"command":{"base":{},"stat":{"base":{}}}})", ""}});

  // SimPeristaltic keeps the stat list entry by entry. The null entry stays absent, and the array
  // [null,1.6,null] fills only its second field, tubing_id_mm.
  auto entry = to_action<SimPeristaltic>(json::parse(long_stat));
  ASSERT_TRUE(entry.has_value());
  const auto& entries = entry->command.stat->entries;
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_FALSE(entries[1].has_value());
  EXPECT_FALSE(entries[2]->tubing_length_mm.has_value());
  EXPECT_EQ(entries[2]->tubing_id_mm, 1.6f);
}

// The entries of the set-config lists: every key optional, null as absent.
TEST(SetConfigForms, ListEntries) {
  using kx_json_test::expect_value_cases;
  // Thirty-three bytes, one past the 32-byte limit on syringe stat text.
  const std::string thirty_three(33, 'g');
  // A peristaltic stat Command reads from a map, ignoring unknown keys, or from an array of
  // exactly three elements.
  expect_value_cases<kx_protocol::command::pump::peristaltic::stat::Command>({
      {R"({})", ""},
      {R"({"tubing_id_mm":1.6,"other":1})", ""},
      {R"([null,1.6,null])", ""},
      {R"([null,1.6])", "invalid length 2, expected struct Command with 3 elements"},
      {R"([null,1.6,null,null])", "invalid length 4, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct Command"},
  });
  // A syringe stat Command has five fields, so a four-element array is refused, and a text field
  // is refused at 33 bytes.
  expect_value_cases<kx_protocol::command::pump::syringe::stat::Command>({
      {R"({"syringe_material":null})", ""},
      {R"({"syringe_material":")" + thirty_three + R"("})", "invalid length 33, expected a string no more than 32 bytes long"},
      {R"([null,null,null,null])", "invalid length 4, expected struct Command with 5 elements"},
  });
  using Scaling = kx_protocol::command::types::pump::peristaltic::kestrix::scaling::Command;
  // A scaling Command has three fields, each optional.
  expect_value_cases<Scaling>({
      {R"({})", ""},
      {R"([null,200,null])", ""},
      {R"([1,2])", "invalid length 2, expected struct Command with 3 elements"},
  });
  // An empty map reads as a default Scaling, and [null,200,null] sets only the second field, to
  // 200.0f.
  EXPECT_EQ(kx_json::from_value<Scaling>(json::parse("{}")).value(), Scaling{});
  EXPECT_EQ(kx_json::from_value<Scaling>(json::parse("[null,200,null]")).value(), (Scaling{std::nullopt, 200.0f, std::nullopt}));
  // A tricontinent config Command has one u8 field, pump_series. It is readable as a one-element
  // array, and 256 is out of range.
  expect_value_cases<kx_protocol::command::types::pump::syringe::tricontinent::config::Command>({
      {R"({"pump_series":null})", ""},
      {R"([3])", ""},
      {R"({"pump_series":256})", "invalid value: integer `256`, expected u8"},
  });
}

}  // namespace
}  // namespace devices_action_test
