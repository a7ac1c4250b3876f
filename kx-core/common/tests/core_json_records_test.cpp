/*
 * Checks the JSON layer that reads and writes user ids, modes, device records, actions, and the
 * configuration and simulation commands. Most cases are read twice: once from raw text and once
 * from a value nlohmann has already parsed. Failures are matched on their exact message, which
 * uses a fixed wording (missing field, invalid type, invalid value, invalid length). Records
 * accept either an object keyed by field name or an array holding the fields in declaration order.
 * Written output is compared with the hand-written to_json_value and then read back to an equal
 * value.
 */
#include "kx-core/common/action/action_json.h"
#include "kx-core/common/device/base_json.h"
#include "kx-core/common/types/user_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace core_json_records_test {
namespace {

using common::action::Action;
using common::action::DeviceBaseData;
using common::action::NoCommand;
using common::device::DeviceBase;
using common::interface::Interface;
using common::types::mode::Mode;
using common::types::user::UserId;

// Reads `text` both ways the layer reads: as text, and as an already parsed value.
template <class T>
struct ReadBothWays {
  kx_json::Result<T> from_text;
  kx_json::Result<T> from_value;
};

template <class T>
ReadBothWays<T> read(const std::string& text) {
  // nlohmann::json::parse throws on malformed text, so every text given here must be valid JSON
  // even when the record in it is wrong.
  return {kx_json::from_text<T>(text), kx_json::from_value<T>(nlohmann::json::parse(text))};
}

TEST(UserIdJson, ReadsStringsAndNonNegativeIntegers) {
  struct Case {
    std::string text;
    std::optional<UserId> expected;
    std::string error;  // from a parsed value
  };
  // Strings go through the user id text parser, so "+7" and "007" are accepted and a lower-case
  // "l" fails with InvalidUserId. Bare integers must be non-negative and fit 64 bits, the largest
  // being 18446744073709551615. Every other JSON type is refused with a message naming the type it
  // found.
  const Case cases[] = {
      {R"("L")", UserId::lab(), ""},
      {R"("42")", UserId::user(42), ""},
      {R"(42)", UserId::user(42), ""},
      {R"("+7")", UserId::user(7), ""},
      {R"("007")", UserId::user(7), ""},
      {R"(0)", UserId::user(0), ""},
      {R"(18446744073709551615)", UserId::user(18446744073709551615ULL), ""},
      {R"("l")", std::nullopt, "InvalidUserId"},
      {R"("-7")", std::nullopt, "InvalidUserId"},
      {R"("")", std::nullopt, "InvalidUserId"},
      {R"(-1)", std::nullopt, "invalid value: integer `-1`, expected user ID as a number or string"},
      {R"(4.2)", std::nullopt, "invalid type: floating point `4.2`, expected user ID as a number or string"},
      {R"(true)", std::nullopt, "invalid type: boolean `true`, expected user ID as a number or string"},
      {R"(null)", std::nullopt, "invalid type: null, expected user ID as a number or string"},
      {R"([1])", std::nullopt, "invalid type: sequence, expected user ID as a number or string"},
      {R"({})", std::nullopt, "invalid type: map, expected user ID as a number or string"},
  };
  for (const auto& c : cases) {
    const auto result = read<UserId>(c.text);
    if (c.expected) {
      ASSERT_TRUE(result.from_text.has_value()) << c.text << ": " << result.from_text.error().text();
      ASSERT_TRUE(result.from_value.has_value()) << c.text;
      EXPECT_EQ(*result.from_text, *c.expected);
      EXPECT_EQ(*result.from_value, *c.expected);
    } else {
      ASSERT_FALSE(result.from_text.has_value()) << c.text;
      ASSERT_FALSE(result.from_value.has_value()) << c.text;
      // The value reader's message must match exactly. The text reader's message only has to begin
      // with the same words, so it may carry more after them.
      EXPECT_EQ(result.from_value.error().text(), c.error);
      EXPECT_TRUE(result.from_text.error().text().starts_with(c.error)) << result.from_text.error().text();
    }
  }
  // Writing always produces a JSON string, so a user id read from the integer 42 comes back out as
  // "42".
  EXPECT_EQ(kx_json::to_text(UserId::user(42)), R"("42")");
  EXPECT_EQ(kx_json::to_text(UserId::lab()), R"("L")");
}

TEST(ModeJson, ReadsTheTwoWordsOnly) {
  struct Case {
    std::string text;
    std::optional<Mode> expected;
    std::string error;
  };
  // Only the lower-case words lab and sim are read. An integer is refused outright even though
  // Mode::Sim's underlying value is 1.
  const Case cases[] = {
      {R"("lab")", Mode::Lab, ""},
      {R"("sim")", Mode::Sim, ""},
      {R"("Sim")", std::nullopt, "InvalidMode"},
      {R"("")", std::nullopt, "InvalidMode"},
      {R"(1)", std::nullopt, "invalid type: integer `1`, expected mode as a string"},
      {R"(null)", std::nullopt, "invalid type: null, expected mode as a string"},
  };
  for (const auto& c : cases) {
    const auto result = kx_json::from_value<Mode>(nlohmann::json::parse(c.text));
    if (c.expected) {
      ASSERT_TRUE(result.has_value()) << c.text;
      EXPECT_EQ(*result, *c.expected);
    } else {
      ASSERT_FALSE(result.has_value()) << c.text;
      EXPECT_EQ(result.error().text(), c.error);
    }
  }
  EXPECT_EQ(kx_json::to_text(Mode::Sim), R"("sim")");
}

DeviceBase base_of(std::string name, std::string type, std::uint8_t id, UserId user, Interface interface,
                   std::optional<std::uint8_t> virtual_device_id) {
  // Fills every field of a default DeviceBase, so each case states the whole expected record.
  DeviceBase base;
  base.name.assign(name);
  base.type.assign(type);
  base.device_id = id;
  base.user_id = user;
  base.interface = interface;
  base.virtual_device_id = virtual_device_id;
  return base;
}

TEST(DeviceBaseJson, Reading) {
  // Exactly at the 32-byte limit for name.
  const std::string thirty_two(32, 'n');
  // Sixteen two-byte UTF-8 characters make 32 bytes and are accepted while 33 ASCII bytes are not,
  // so the name limit counts bytes, not characters.
  const std::string two_byte_name = [] {
    std::string s;
    for (int i = 0; i < 16; ++i) s += "\xc3\xa9";
    return s;
  }();
  struct Case {
    std::string text;
    std::optional<DeviceBase> expected;
    std::string error;  // from a parsed value
  };
  // Object keys may come in any order, unknown keys such as "extra" are ignored, and
  // virtual_device_id may be null or absent. The array form needs all six fields in the order
  // name, type, device_id, user_id, interface, virtual_device_id, so dropping the trailing null
  // fails. interface is a number from 0 to 5 (0 Sim, 1 Can, 3 Serial, 5 Pal), and device_id is a
  // u8, so 300 is refused. When several fields are missing, the first in field order is reported.
  const Case cases[] = {
      {R"({"name":"a","type":"balance","device_id":3,"user_id":"12","interface":3})",
       base_of("a", "balance", 3, UserId::user(12), Interface::Serial, std::nullopt), ""},
      {R"({"name":"a","type":"balance","device_id":3,"user_id":12,"interface":3,"virtual_device_id":null})",
       base_of("a", "balance", 3, UserId::user(12), Interface::Serial, std::nullopt), ""},
      {R"({"virtual_device_id":7,"interface":5,"user_id":"L","device_id":8,"type":"ph_probe","name":"b","extra":[1]})",
       base_of("b", "ph_probe", 8, UserId::lab(), Interface::Pal, 7), ""},
      {R"(["a","balance",3,"12",3,null])", base_of("a", "balance", 3, UserId::user(12), Interface::Serial, std::nullopt),
       ""},
      {R"({"name":")" + thirty_two + R"(","type":"t","device_id":1,"user_id":"L","interface":0})",
       base_of(thirty_two, "t", 1, UserId::lab(), Interface::Sim, std::nullopt), ""},
      {R"({"name":")" + two_byte_name + R"(","type":"t","device_id":1,"user_id":"L","interface":0})",
       base_of(two_byte_name, "t", 1, UserId::lab(), Interface::Sim, std::nullopt), ""},
      {R"({"name":")" + thirty_two + R"(n","type":"t","device_id":1,"user_id":"L","interface":0})", std::nullopt,
       "invalid length 33, expected a string no more than 32 bytes long"},
      {R"({"name":"a","type":"balance","device_id":3,"user_id":"12"})", std::nullopt, "missing field `interface`"},
      {R"({"type":"balance"})", std::nullopt, "missing field `name`"},
      {R"({"name":"a","type":"balance","device_id":3,"user_id":"12","interface":6})", std::nullopt,
       "invalid value: 6, expected one of: 0, 1, 2, 3, 4, 5"},
      {R"({"name":"a","type":"balance","device_id":3,"user_id":"12","interface":"Sim"})", std::nullopt,
       "invalid type: string \"Sim\", expected u8"},
      {R"({"name":"a","type":"balance","device_id":300,"user_id":"12","interface":0})", std::nullopt,
       "invalid value: integer `300`, expected u8"},
      {R"({"name":"a","type":"balance","device_id":3,"user_id":"l","interface":0})", std::nullopt, "InvalidUserId"},
      {R"({"name":"a","type":"balance","device_id":3,"user_id":-1,"interface":0})", std::nullopt,
       "invalid value: integer `-1`, expected user ID as a number or string"},
      {R"(["a","balance",3,"12",3])", std::nullopt, "invalid length 5, expected struct DeviceBase with 6 elements"},
      {R"("base")", std::nullopt, "invalid type: string \"base\", expected struct DeviceBase"},
  };
  for (const auto& c : cases) {
    const auto result = read<DeviceBase>(c.text);
    if (c.expected) {
      ASSERT_TRUE(result.from_value.has_value()) << c.text << ": " << result.from_value.error().text();
      ASSERT_TRUE(result.from_text.has_value()) << c.text;
      EXPECT_EQ(*result.from_value, *c.expected) << c.text;
      EXPECT_EQ(*result.from_text, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(result.from_value.has_value()) << c.text;
      // Only the value reader's error text is compared; the text reader just has to fail.
      EXPECT_EQ(result.from_value.error().text(), c.error) << c.text;
      ASSERT_FALSE(result.from_text.has_value()) << c.text;
    }
  }
}

TEST(DeviceBaseJson, WritesTheSameAsTheHandWriterAndReadsBack) {
  const auto base = base_of("pump 1", "peristaltic_pump", 4, UserId::user(3), Interface::Can, std::nullopt);
  const auto text = kx_json::to_text(base);
  // Fields come out in declaration order: user_id is the string "3", Can is 1, and an absent
  // virtual_device_id is written as null. to_json_value must produce the same bytes.
  EXPECT_EQ(text,
            R"({"name":"pump 1","type":"peristaltic_pump","device_id":4,"user_id":"3","interface":1,"virtual_device_id":null})");
  EXPECT_EQ(common::device::to_json_value(base).dump(), text);
  EXPECT_EQ(kx_json::from_text<DeviceBase>(text).value(), base);
}

TEST(ActionJson, Reading) {
  using UpdateRecord = Action<NoCommand>;
  using WithJson = Action<nlohmann::json>;
  struct Case {
    std::string text;
    std::optional<UpdateRecord> expected;
    std::string error;
  };
  // device_id is a u8 (259 is refused) and action a u64 (-2 is refused). record is an optional
  // boolean, where null and absent both mean none. A NoCommand command may be absent or null, but
  // an object is refused because it is not a unit. The array form orders device_id, action,
  // record, command.
  const Case cases[] = {
      {R"({"device_id":3,"action":2})", UpdateRecord{3, 2, std::nullopt, {}}, ""},
      {R"({"device_id":3,"action":2,"command":null,"record":null})", UpdateRecord{3, 2, std::nullopt, {}}, ""},
      {R"({"device_id":3,"action":2,"record":true,"other":{"x":1}})", UpdateRecord{3, 2, true, {}}, ""},
      {R"([3,2,false,null])", UpdateRecord{3, 2, false, {}}, ""},
      {R"({"device_id":3,"action":2,"command":{}})", std::nullopt, "invalid type: map, expected unit"},
      {R"({"device_id":259,"action":2})", std::nullopt, "invalid value: integer `259`, expected u8"},
      {R"({"device_id":3,"action":2,"record":"yes"})", std::nullopt,
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"action":2})", std::nullopt, "missing field `device_id`"},
      {R"({"device_id":3})", std::nullopt, "missing field `action`"},
      {R"({"device_id":3,"action":-2})", std::nullopt, "invalid value: integer `-2`, expected u64"},
  };
  for (const auto& c : cases) {
    const auto result = kx_json::from_value<UpdateRecord>(nlohmann::json::parse(c.text));
    if (c.expected) {
      ASSERT_TRUE(result.has_value()) << c.text << ": " << result.error().text();
      EXPECT_EQ(*result, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(result.has_value()) << c.text;
      EXPECT_EQ(result.error().text(), c.error) << c.text;
    }
  }
  // A command that is required: missing is an error; a failing command is seen before "record".
  const auto missing = kx_json::from_value<WithJson>(nlohmann::json::parse(R"({"device_id":3,"action":3})"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "missing field `command`");
  using WithBase = Action<DeviceBaseData>;
  const auto both_bad =
      kx_json::from_value<WithBase>(nlohmann::json::parse(R"({"device_id":3,"action":0,"record":"x","command":5})"));
  ASSERT_FALSE(both_bad.has_value());
  EXPECT_EQ(both_bad.error().text(), "invalid type: integer `5`, expected struct DeviceBaseData");
}

TEST(ActionJson, WritingKeepsAnAbsentRecordAsNull) {
  const Action<NoCommand> action{3, 2, std::nullopt, {}};
  // to_text writes keys in field order and keeps the absent record as null. to_json_value writes
  // the same keys in alphabetical order, and its output still reads back to an equal Action.
  EXPECT_EQ(kx_json::to_text(action), R"({"device_id":3,"action":2,"record":null,"command":null})");
  EXPECT_EQ(common::action::to_json_value(action).dump(), R"({"action":2,"command":null,"device_id":3,"record":null})");
  EXPECT_EQ(kx_json::from_value<Action<NoCommand>>(common::action::to_json_value(action)).value(), action);
}

TEST(DeviceBaseDataJson, Reading) {
  struct Case {
    std::string text;
    std::optional<DeviceBaseData> expected;
    std::string error;
  };
  const std::string thirty_three(33, 'n');
  // Every field is optional and null counts as absent. Keys are case-sensitive, so "Name" is just
  // an unknown key and is ignored. size is a u64 that refuses 2.0 despite its zero fraction, name
  // keeps the 32-byte limit, and interface keeps the 0 to 5 range. The array form needs exactly
  // three elements: two fail on length and four fail as too many. A bare null is refused as a
  // whole record.
  const Case cases[] = {
      {R"({})", DeviceBaseData{}, ""},
      {R"({"name":null,"size":null,"interface":null})", DeviceBaseData{}, ""},
      {R"({"Name":"x","other":1})", DeviceBaseData{}, ""},
      {R"({"size":2})", DeviceBaseData{std::nullopt, 2, std::nullopt}, ""},
      {R"({"name":"n","interface":3})", DeviceBaseData{common::device::DeviceText::from("n"), std::nullopt, Interface::Serial}, ""},
      {R"([null,2,null])", DeviceBaseData{std::nullopt, 2, std::nullopt}, ""},
      {R"({"size":2.0})", std::nullopt, "invalid type: floating point `2.0`, expected u64"},
      {R"({"size":-1})", std::nullopt, "invalid value: integer `-1`, expected u64"},
      {R"({"name":5})", std::nullopt, "invalid type: integer `5`, expected a string no more than 32 bytes long"},
      {R"({"name":")" + thirty_three + R"("})", std::nullopt,
       "invalid length 33, expected a string no more than 32 bytes long"},
      {R"({"interface":6})", std::nullopt, "invalid value: 6, expected one of: 0, 1, 2, 3, 4, 5"},
      {R"({"interface":"Sim"})", std::nullopt, "invalid type: string \"Sim\", expected u8"},
      {R"([null,2])", std::nullopt, "invalid length 2, expected struct DeviceBaseData with 3 elements"},
      {R"([null,2,null,null])", std::nullopt, "invalid length 4, expected fewer elements in array"},
      {R"(null)", std::nullopt, "invalid type: null, expected struct DeviceBaseData"},
  };
  for (const auto& c : cases) {
    const auto result = kx_json::from_value<DeviceBaseData>(nlohmann::json::parse(c.text));
    if (c.expected) {
      ASSERT_TRUE(result.has_value()) << c.text << ": " << result.error().text();
      EXPECT_EQ(*result, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(result.has_value()) << c.text;
      EXPECT_EQ(result.error().text(), c.error) << c.text;
    }
  }
}

TEST(SetConfigActionCommandJson, RequiredPartsFollowTheirTypes) {
  using Generic = common::action::SetConfigActionCommand<std::optional<nlohmann::json>, std::optional<nlohmann::json>>;
  using Free = common::action::SetConfigActionCommand<nlohmann::json, nlohmann::json>;
  using Nested = common::action::SetConfigActionCommand<Generic, std::optional<nlohmann::json>>;
  struct Case {
    std::string text;
    std::string generic_error;  // empty: read
    std::string free_error;
    std::string nested_error;
  };
  // All three instantiations read base, stat, config and differ only in what stat and config may
  // hold; base is always required and never null. With optional json parts, stat and config may be
  // left out. With plain json they must be present, though null counts as a value. With Generic as
  // stat, stat must be a full object, so null is refused while {"base":{}} reads.
  const Case cases[] = {
      {R"({"base":{}})", "", "missing field `stat`", "missing field `stat`"},
      {R"({"base":{},"stat":null,"config":null})", "", "", "invalid type: null, expected struct SetConfigActionCommand"},
      {R"({"base":{},"stat":{"base":{}}})", "", "missing field `config`", ""},
      {R"({"settings":1})", "missing field `base`", "missing field `base`", "missing field `base`"},
      {R"({"base":null})", "invalid type: null, expected struct DeviceBaseData",
       "invalid type: null, expected struct DeviceBaseData", "invalid type: null, expected struct DeviceBaseData"},
      {R"([{},null])", "invalid length 2, expected struct SetConfigActionCommand with 3 elements",
       "invalid length 2, expected struct SetConfigActionCommand with 3 elements",
       "invalid type: null, expected struct SetConfigActionCommand"},
      {R"([{}])", "invalid length 1, expected struct SetConfigActionCommand with 3 elements",
       "invalid length 1, expected struct SetConfigActionCommand with 3 elements",
       "invalid length 1, expected struct SetConfigActionCommand with 3 elements"},
      {R"([{},null,null])", "", "", "invalid type: null, expected struct SetConfigActionCommand"},
  };
  // An empty string stands for success, matching the empty error columns in the cases.
  auto error_of = [](const auto& result) { return result ? std::string{} : result.error().text(); };
  // The array form needs all three elements even where a field is optional, and elements are read
  // in order before the length is judged. So [{},null] fails on length for Generic and Free, but
  // on the null stat for Nested.
  for (const auto& c : cases) {
    const auto value = nlohmann::json::parse(c.text);
    EXPECT_EQ(error_of(kx_json::from_value<Generic>(value)), c.generic_error) << c.text;
    EXPECT_EQ(error_of(kx_json::from_value<Free>(value)), c.free_error) << c.text;
    EXPECT_EQ(error_of(kx_json::from_value<Nested>(value)), c.nested_error) << c.text;
  }
}

TEST(SetSimParamsJson, EntriesAreArraysOfThree) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // The command is a JSON array whose entries are null or a three-element array; [1.5,null,0]
  // reads as 1.5, none, 0.0. An integer is taken as f32, since [[1,"2",3]] fails only on the
  // string. Missing or extra elements fail with length errors, and a top-level object is refused.
  const Case cases[] = {
      {R"([[1.5,null,0],null])", ""},
      {R"([])", ""},
      {R"([[1,2]])", "invalid length 2, expected tuple struct SetSimParamCommandT with 3 elements"},
      {R"([[]])", "invalid length 0, expected tuple struct SetSimParamCommandT with 3 elements"},
      {R"([[1,2,3,4]])", "invalid length 4, expected fewer elements in array"},
      {R"([[1,"2",3]])", "invalid type: string \"2\", expected f32"},
      {R"([{"value":1}])", "invalid type: map, expected tuple struct SetSimParamCommandT"},
      {R"({})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    const auto read = kx_json::from_value<common::action::SetSimParamsCommand>(nlohmann::json::parse(c.text));
    EXPECT_EQ(read ? std::string{} : read.error().text(), c.error) << c.text;
  }
  const auto read = kx_json::from_value<common::action::SetSimParamsCommand>(nlohmann::json::parse(R"([[1.5,null,0],null])"));
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0], (common::action::SetSimParamCommandT{1.5f, std::nullopt, 0.0f}));
  // The null entry survives as an empty optional rather than being dropped, so the list keeps its
  // length of 2.
  EXPECT_FALSE((*read)[1].has_value());
}

}  // namespace
}  // namespace core_json_records_test
