/*
 * Tests how std::variant types are read and written once a kx_json::Variant declaration names
 * their alternatives. Adjacent tagging puts the name under "type" and the payload under "config",
 * or uses a two-element array. External tagging writes a unit alternative as a bare string and any
 * other alternative as a map with a single key. Two opt-in flags are also tested: index_tags
 * accepts a position as the tag, and empty_object_unit accepts {} as a unit. Each case pairs an
 * input with the error it must give, empty where it must read; errors read from text carry a line
 * and column, and errors read from a value carry none.
 */
#include <gtest/gtest.h>

#include "kx-core/kx-json/tests/json_test_cases.h"

namespace json_variant_test {

// Payload of the second alternative. It reads from an object keyed by field name or, as the cases
// below show, from an array of its fields in declared order.
struct Board {
  std::uint8_t protocol = 0;
  std::vector<float> data;
  bool operator==(const Board&) const = default;
};

using Config = std::variant<kx_json::Unit, Board>;
using Recording = std::variant<kx_json::Unit, std::uint64_t, std::int64_t, kx_json::Unit>;

// The same shapes with the two readings a declaration may opt into; the second names its own unit.
using IndexedConfig = std::variant<kx_json::Unit, Board, kx_json::Unit>;
// Derives from kx_json::Unit; the tests below show it read and written as a unit alternative.
struct Sim : kx_json::Unit {};
using LenientUnit = std::variant<Sim, Board>;

}  // namespace json_variant_test

// The record name here differs from the variant's alternative name; the alternative names in
// Variant are what the tests see.
template <>
struct kx_json::Record<json_variant_test::Board> {
  using B = json_variant_test::Board;
  static constexpr std::string_view name = "ConfigT";
  static constexpr auto fields = std::tuple{field("protocol", &B::protocol), field("data", &B::data)};
};

template <>
struct kx_json::Variant<json_variant_test::Config> {
  static constexpr std::string_view name = "Config";
  // Adjacent: the tag and the payload sit side by side under two keys, in either order, or as a
  // two-element array.
  static constexpr Tagging tagging = Tagging::adjacent;
  static constexpr std::array<std::string_view, 2> names{"Sim", "MasterFlex"};
};

template <>
struct kx_json::Variant<json_variant_test::Recording> {
  static constexpr std::string_view name = "RecordableType";
  // External: the name is the key of a single-key map, or the whole value for a unit alternative.
  // Alternatives 0 and 3 are both Unit, so only the position picks the name.
  static constexpr Tagging tagging = Tagging::external;
  static constexpr std::array<std::string_view, 4> names{"Everytime", "EveryN", "Interval", "OnChange"};
};

template <>
struct kx_json::Variant<json_variant_test::IndexedConfig> {
  static constexpr std::string_view name = "Config";
  static constexpr Tagging tagging = Tagging::adjacent;
  static constexpr std::array<std::string_view, 3> names{"Sim", "MasterFlex", "Kestrix"};
  static constexpr bool index_tags = true;
};

template <>
struct kx_json::Variant<json_variant_test::LenientUnit> {
  static constexpr std::string_view name = "Config";
  static constexpr Tagging tagging = Tagging::external;
  static constexpr std::array<std::string_view, 2> names{"Sim", "SciLog"};
  static constexpr bool empty_object_unit = true;
};

namespace json_variant_test {
namespace {
using kx_json_test::expect_text_cases;
using kx_json_test::expect_value_cases;

// A unit alternative may leave out "config", and unknown keys are skipped. A non-unit alternative
// needs "config", and a repeated key is refused. Type errors are placed just after the offending
// value: in {"type":"Sim","config":5} the 5 is byte 23, so the column is 24.
TEST(JsonVariants, AdjacentlyTagged) {
  expect_text_cases<Config>({
      {R"({"type":"Sim","config":null})", ""},
      {R"({"config":null,"type":"Sim"})", ""},
      {R"({"type":"Sim"})", ""},
      {R"({"type":"Sim","other":[1]})", ""},
      {R"({"type":"MasterFlex","config":{"protocol":0,"data":[1,2.5]}})", ""},
      {R"({"config":{"protocol":0,"data":[]},"type":"MasterFlex"})", ""},
      {R"(["Sim",null])", ""},
      {R"(["MasterFlex",[0,[]]])", ""},
      {R"({"type":"Sim","config":5})", "invalid type: integer `5`, expected unit at line 1 column 24"},
      {R"({"config":5,"type":"Sim"})", "invalid type: integer `5`, expected unit at line 1 column 25"},
      {R"({"config":{"protocol":0,"data":[]}})", "missing field `type` at line 1 column 35"},
      {R"({"type":"MasterFlex"})", "missing field `config` at line 1 column 21"},
      {R"({"type":"Kestrix"})", "unknown variant `Kestrix`, expected `Sim` or `MasterFlex` at line 1 column 17"},
      {R"({"type":"Sim","type":"Sim"})", "duplicate field `type` at line 1 column 20"},
      {R"({"type":"Sim","config":null,"config":null})", "duplicate field `config` at line 1 column 36"},
      {R"({"type":"MasterFlex","config":{"protocol":300,"data":[]}})", "invalid value: integer `300`, expected u8 at line 1 column 45"},
      {R"({"config":{"protocol":300,"data":[]},"type":"MasterFlex"})", "invalid value: integer `300`, expected u8 at line 1 column 57"},
      {"[]", "invalid length 0, expected adjacently tagged enum Config at line 1 column 2"},
      {"5", "invalid type: integer `5`, expected adjacently tagged enum Config at line 1 column 1"},
  });
  // The same errors read from an nlohmann value keep their text but have no position.
  expect_value_cases<Config>({
      {R"({"type":"MasterFlex"})", "missing field `config`"},
      {R"({"type":"Sim","config":5})", "invalid type: integer `5`, expected unit"},
  });
  // A unit alternative is written without a "config" key.
  EXPECT_EQ(kx_json::to_text(Config{}), R"({"type":"Sim"})");
  EXPECT_EQ(kx_json::to_text(Config{Board{0, {1.5f}}}), R"({"type":"MasterFlex","config":{"protocol":0,"data":[1.5]}})");
  // Writing and then reading gives back the same alternative and payload.
  auto back = kx_json::from_text<Config>(kx_json::to_text(Config{Board{0, {1.5f}}}));
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<1>(*back), (Board{0, {1.5f}}));
}

TEST(JsonVariants, ExternallyTagged) {
  // A non-unit alternative named as a bare string is refused. A map with zero keys or with two
  // keys fails at the byte after the point where the reader stops.
  expect_text_cases<Recording>({
      {R"("Everytime")", ""},
      {R"("OnChange")", ""},
      {R"({"EveryN":10})", ""},
      {R"({"Interval":-5})", ""},
      {R"("Interval")", "invalid type: unit variant, expected newtype variant at line 1 column 10"},
      {R"({"EveryN":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 12"},
      {R"({"Sometimes":1})", "unknown variant `Sometimes`, expected one of `Everytime`, `EveryN`, `Interval`, `OnChange` at line 1 column 12"},
      {R"({"EveryN":1,"Interval":2})", "invalid value: map, expected map with a single key at line 1 column 22"},
      {"{}", "invalid value: map, expected map with a single key at line 1 column 2"},
      {"1", "expected value at line 1 column 1"},
  });
  // The text reader says "expected value" for a number here, while the value reader names what it
  // wanted.
  expect_value_cases<Recording>({{"1", "invalid type: integer `1`, expected string or map"}});
  auto every = kx_json::from_text<Recording>(R"({"EveryN":10})");
  ASSERT_TRUE(every);
  EXPECT_EQ(every->index(), 1u);
  EXPECT_EQ(std::get<1>(*every), 10u);
  // The index chosen at construction decides the name written. Alternative 3 writes "OnChange"
  // even though its type is the same as that of alternative 0.
  EXPECT_EQ(kx_json::to_text(Recording{std::in_place_index<1>, 10u}), R"({"EveryN":10})");
  EXPECT_EQ(kx_json::to_text(Recording{std::in_place_index<3>}), R"("OnChange")");
}

// With index_tags, an integer tag picks the alternative by position and must fall in 0 <= i < 3.
// Names still work and are matched case by case; a float is never a tag.
TEST(JsonVariants, TagsByPositionWhereDeclared) {
  expect_value_cases<IndexedConfig>({
      {R"({"type":0})", ""},
      {R"({"type":0,"config":null})", ""},
      {R"({"type":"Sim"})", ""},
      {R"({"config":{"protocol":0,"data":[]},"type":1})", ""},
      {R"([1,{"protocol":0,"data":[2]}])", ""},
      {R"([2,null])", ""},
      {R"({"type":3})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"type":-1})", "invalid value: integer `-1`, expected variant index 0 <= i < 3"},
      {R"({"type":1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
      {R"([7,null])", "invalid value: integer `7`, expected variant index 0 <= i < 3"},
      {R"({"type":"sim"})", "unknown variant `sim`, expected one of `Sim`, `MasterFlex`, `Kestrix`"},
  });
  // Inside the object form, the Board payload itself may be given as an array.
  auto read = kx_json::from_value<IndexedConfig>(nlohmann::json::parse(R"({"type":1,"config":[0,[1.5]]})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(std::get<1>(*read), (Board{0, {1.5f}}));
  // Where not declared, a number is no tag.
  expect_value_cases<Config>({{R"({"type":0})", "invalid type: integer `0`, expected variant identifier"}});
}

// With empty_object_unit, {} reads as a unit, but only for the declaring variant; other maps and
// arrays are still refused. "SciLog" is not a unit, so it needs a map.
TEST(JsonVariants, EmptyObjectAsUnitWhereDeclared) {
  expect_value_cases<LenientUnit>({
      {R"("Sim")", ""},
      {R"({"Sim":null})", ""},
      {R"({"Sim":{}})", ""},
      {R"({"Sim":{"a":1}})", "invalid type: map, expected unit"},
      {R"({"Sim":[]})", "invalid type: sequence, expected unit"},
      {R"("SciLog")", "invalid type: unit variant, expected newtype variant"},
  });
  // The text reader places the refused payload after its end: {"a":1} ends at byte 10, so the
  // column is 11.
  expect_text_cases<LenientUnit>({{R"({"Sim":{}})", ""}, {R"({"Sim":{"a":1}})", "invalid type: map, expected unit at line 1 column 11"}});
  // Recording does not declare the flag, so {} is refused there.
  expect_value_cases<Recording>({{R"({"Everytime":{}})", "invalid type: map, expected unit"}});
}

}  // namespace
}  // namespace json_variant_test
