/*
 * Checks how records declared through kx_json::Record are read from text and from an already
 * parsed nlohmann::json value. Each case pairs an input with the exact refusal text, or "" when it
 * reads. Text reading (expect_text_cases) ends each error with a line and column. Value reading
 * (expect_value_cases) gives the same messages with no position, and because the parser has
 * already merged duplicate keys it keeps the last one instead of refusing it. Ordinary records
 * read as objects, with keys in any order and unknown keys skipped, or as arrays in field order;
 * tuple records read as arrays only.
 */
#include <gtest/gtest.h>

#include "kx-core/kx-json/tests/json_test_cases.h"
#include "kx-core/kx-json/tests/json_test_records.h"

namespace json_record_reading_test {
namespace {

using kx_json_test::Action;
using kx_json_test::AddDevice;
using kx_json_test::Base;

using kx_json_test::expect_text_cases;
using kx_json_test::expect_value_cases;

// AddDevice has one required field, `type`. A one-element array reads, unknown keys with nested
// values are skipped, and a second object after the first counts as trailing characters. The
// column is where reading stopped. In {"type":"a","type":"b"}, column 18 is the closing quote of
// the second `type` key, where the duplicate is noticed. Empty input is reported at column 0.
TEST(JsonRecordText, RequestRecordRules) {
  expect_text_cases<AddDevice>({
      {R"({"type":"peristaltic_pump","extra":[1,2]})", ""},
      {R"(["peristaltic_pump"])", ""},
      {R"( { "extra" : {"a":[{}]} , "type" : "x" } )", ""},
      {"[]", "invalid length 0, expected struct AddDeviceRequestPayload with 1 element at line 1 column 2"},
      {R"(["a","b"])", "trailing characters at line 1 column 6"},
      {R"({"type":"a","type":"b"})", "duplicate field `type` at line 1 column 18"},
      {R"({"extra":1})", "missing field `type` at line 1 column 11"},
      {"{}", "missing field `type` at line 1 column 2"},
      {"{\n  \"other\": 1\n}", "missing field `type` at line 3 column 1"},
      {R"({"type":"a"} {"type":"b"})", "trailing characters at line 1 column 14"},
      {R"({"type":"a"}   )", ""},
      {"5", "invalid type: integer `5`, expected struct AddDeviceRequestPayload at line 1 column 1"},
      {R"("x")", "invalid type: string \"x\", expected struct AddDeviceRequestPayload at line 1 column 3"},
      {R"({"type":3})", "invalid type: integer `3`, expected a string at line 1 column 9"},
      {R"({"type":["a"]})", "invalid type: sequence, expected a string at line 1 column 8"},
      {R"({"extra":[1,2,], "type":"a"})", "trailing comma at line 1 column 15"},
      {R"({"extra":[1,2,}, "type":"a"})", "expected value at line 1 column 15"},
      {R"({"type":"a")", "EOF while parsing an object at line 1 column 11"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"type" "a"})", "expected `:` at line 1 column 9"},
      {R"({type:"a"})", "key must be a string at line 1 column 2"},
  });
}

// device_id is a u8, so 256 and -3 are refused by value, and 3.0 is refused by type even though it
// is whole. The column is the number's last character: 16 for `256`, which occupies columns 14 to
// 16. `record` is optional and may be left out, but `command` must be present even though it
// accepts null. The array form needs all four elements, so the optional `record` still takes a
// slot.
TEST(JsonRecordText, ValueKindsInsideRecords) {
  expect_text_cases<Action>({
      {R"({"device_id":3,"action":2,"command":null})", ""},
      {R"({"device_id":256,"action":2,"command":[]})", "invalid value: integer `256`, expected u8 at line 1 column 16"},
      {R"({"device_id":3.0,"action":2,"command":[]})", "invalid type: floating point `3.0`, expected u8 at line 1 column 16"},
      {R"({"device_id":-3,"action":2,"command":[]})", "invalid value: integer `-3`, expected u8 at line 1 column 15"},
      {R"({"device_id":3,"action":2,"record":"x","command":1})", "invalid type: string \"x\", expected a boolean at line 1 column 38"},
      {R"({"device_id":3,"action":2})", "missing field `command` at line 1 column 26"},
      {R"([3,2,null,{"commands":[]}])", ""},
      {R"([3,2,null])", "invalid length 3, expected struct Action with 4 elements at line 1 column 10"},
      {R"([3,2,null,1,5])", "trailing characters at line 1 column 13"},
  });
}

// From a parsed value a duplicate key is not an error, since nlohmann::json already kept the last
// one. An array longer than the record is reported as "fewer elements" rather than as trailing
// characters.
TEST(JsonRecordValue, ParsedValueRules) {
  expect_value_cases<AddDevice>({
      {R"({"type":"a","type":"b"})", ""},  // the parser kept the last value
      {"[]", "invalid length 0, expected struct AddDeviceRequestPayload with 1 element"},
      {R"(["a","b"])", "invalid length 2, expected fewer elements in array"},
      {R"({"extra":1})", "missing field `type`"},
      {"true", "invalid type: boolean `true`, expected struct AddDeviceRequestPayload"},
  });
  // Keys are visited in ascending byte order: "command" fails before "record".
  expect_value_cases<Action>({
      {R"({"record":"x","device_id":3,"action":3,"command":{"a":1}})", "invalid type: string \"x\", expected a boolean"},
      {R"({"device_id":259,"action":3,"command":1})", "invalid value: integer `259`, expected u8"},
      {R"({"record":"x","action":3.5})", "invalid type: floating point `3.5`, expected u64"},
      {R"({"action":3})", "missing field `device_id`"},
  });
  // The parsed value holds only the later `action`, so 4 is read, not 2.
  auto last_wins = kx_json::from_value<Action>(nlohmann::json::parse(R"({"device_id":3,"action":2,"action":4,"command":null})"));
  ASSERT_TRUE(last_wins);
  EXPECT_EQ(last_wins->action, 4u);
}

TEST(JsonRecordText, DeviceBaseForms) {
  // interface 0 in the inputs below maps to Interface::Sim through the number form of Interface,
  // and an absent virtual_device_id becomes nullopt.
  const Base expected{*kx_json::BoundedText<32>::from("pump"), *kx_json::BoundedText<32>::from("peristaltic_pump"), 1,
                      kx_json_test::Interface::Sim, std::nullopt};
  // The same base in four forms: keys in declared order, keys reversed plus an unknown `x`, the
  // optional virtual_device_id left out, and the positional array. Each must read to an equal Base
  // both from text and from value.
  for (const char* input : {
           R"({"name":"pump","type":"peristaltic_pump","device_id":1,"interface":0,"virtual_device_id":null})",
           R"({"virtual_device_id":null,"interface":0,"device_id":1,"type":"peristaltic_pump","name":"pump","x":[]})",
           R"({"name":"pump","type":"peristaltic_pump","device_id":1,"interface":0})",
           R"(["pump","peristaltic_pump",1,0,null])",
       }) {
    auto text = kx_json::from_text<Base>(input);
    ASSERT_TRUE(text) << input << " -> " << text.error().text();
    EXPECT_EQ(*text, expected) << input;
    auto value = kx_json::from_value<Base>(nlohmann::json::parse(input));
    ASSERT_TRUE(value) << input;
    EXPECT_EQ(*value, expected) << input;
  }
  // The array form needs all five elements even though virtual_device_id is optional. Interface
  // reads a u8, so "Sim" is a type error and 6 falls outside the entries. BoundedText<32> counts
  // bytes, not characters: 32 ASCII digits read and 33 are refused. Sixteen two-byte characters
  // make exactly 32 bytes, and one more digit makes 33.
  expect_value_cases<Base>({
      {R"(["pump","p",1,0])", "invalid length 4, expected struct DeviceBase with 5 elements"},
      {R"({"name":"p","type":"p","device_id":1,"interface":6})", "invalid value: 6, expected one of: 0, 1, 2, 3, 4, 5"},
      {R"({"name":"p","type":"p","device_id":1,"interface":"Sim"})", "invalid type: string \"Sim\", expected u8"},
      {R"({"name":"123456789012345678901234567890123","type":"p","device_id":1,"interface":0})",
       "invalid length 33, expected a string no more than 32 bytes long"},
      {R"({"name":"12345678901234567890123456789012","type":"p","device_id":1,"interface":0})", ""},
      {R"({"name":"éééééééééééééééé","type":"p","device_id":1,"interface":0})", ""},
      {R"({"name":"éééééééééééééééé1","type":"p","device_id":1,"interface":0})",
       "invalid length 33, expected a string no more than 32 bytes long"},
      {R"({"type":"p"})", "missing field `name`"},
  });
  // An error without a position of its own gets the position where the record ended.
  expect_text_cases<Base>({
      {R"({"interface":6,"name":"p"})", "invalid value: 6, expected one of: 0, 1, 2, 3, 4, 5 at line 1 column 14"},
      {R"({"name":"p","interface":6})", "invalid value: 6, expected one of: 0, 1, 2, 3, 4, 5 at line 1 column 26"},
  });
}

// A three-field record used only for the tuple form; its Record specialization below sets tuple.
struct StartEntry {
  std::uint8_t mode = 0;
  float rate = 0;
  std::optional<float> amount;
};

}  // namespace
}  // namespace json_record_reading_test

// The specialization must live in namespace kx_json, so it sits between two reopenings of the test
// namespace. Its `name` is what errors show as "tuple struct CommandT".
template <>
struct kx_json::Record<json_record_reading_test::StartEntry> {
  static constexpr std::string_view name = "CommandT";
  // With tuple set the record is an array only. An object is refused as a map even when every
  // field is present, and to_text writes an array in field order.
  static constexpr bool tuple = true;
  static constexpr auto fields =
      std::tuple{field("mode", &json_record_reading_test::StartEntry::mode), field("rate", &json_record_reading_test::StartEntry::rate), field("amount", &json_record_reading_test::StartEntry::amount)};
};

namespace json_record_reading_test {
namespace {

// Unlike the object form, the array must carry all three elements even though amount is optional,
// so "[0,2.5]" is refused at its closing bracket, column 7. The map refusal is reported at column
// 0.
TEST(JsonRecordText, TupleStructsAreArraysOnly) {
  expect_text_cases<StartEntry>({
      {"[0,2.5,null]", ""},
      {"[0,2.5]", "invalid length 2, expected tuple struct CommandT with 3 elements at line 1 column 7"},
      {R"({"mode":0,"rate":1,"amount":null})", "invalid type: map, expected tuple struct CommandT at line 1 column 0"},
  });
  // From a parsed value, an extra fourth element is reported as "fewer elements" rather than
  // trailing characters.
  expect_value_cases<StartEntry>({{"[0,2.5,null,1]", "invalid length 4, expected fewer elements in array"}});
  // nullopt is written as null in its array slot.
  EXPECT_EQ(kx_json::to_text(StartEntry{1, 2.5f, std::nullopt}), "[1,2.5,null]");
}

}  // namespace
}  // namespace json_record_reading_test
