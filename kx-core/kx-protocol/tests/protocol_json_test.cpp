/*
 * Tests reading protocol command records from JSON and writing them back, and checks the exact
 * refusal texts. There are two reading paths: from_value takes an nlohmann value that has already
 * been parsed, and from_text reads the raw text itself. Two helpers reduce either result to one
 * string, "read" on success or the error text, so each case is a single string compare. The cases
 * cover start lists with null entries, and records that accept both a named object and a
 * positional array. They also cover temperature static settings, where every key is required, and
 * temperature change lists, where every key is optional.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kx-core/kx-protocol/command/json.h"
#include "kx-core/kx-protocol/command/sensor/ph.h"

namespace protocol_json_test {
namespace {

namespace cmd = kx_protocol::command;
namespace types = kx_protocol::command::types;

// Parses the text into an nlohmann value before reading, so only checks made on the value are
// exercised. A repeated key or extra content after the value never reaches this reader.
template <class T>
std::string read_error_from_value(std::string_view text) {
  // nlohmann::json::parse throws on malformed JSON, so only well-formed text can go through this
  // helper.
  auto value = kx_json::from_value<T>(nlohmann::json::parse(text));
  return value ? std::string("read") : value.error().text();
}

// Reads the raw text directly, so refusals that only the text reader can see, such as a duplicate
// key or trailing characters, show up here. This error type carries its text in `message`, not in
// `text()`.
template <class T>
std::string read_error_from_text(std::string_view text) {
  auto value = kx_json::from_text<T>(text);
  return value ? std::string("read") : value.error().message;
}

// A start entry is a six-element array in the order mode, direction, rate units, rate value,
// finite value, finite units. A null list element reads as an empty optional entry.
TEST(ProtocolJson, StartListReadsAndWrites) {
  auto list = kx_json::from_value<cmd::pump::start::CommandsV>(
      nlohmann::json::parse("[null, [0, 1, 3, 12.5, null, null]]"));
  ASSERT_TRUE(list.has_value()) << list.error().text();
  ASSERT_EQ(list->entries.size(), 2u);
  EXPECT_FALSE(list->entries[0].has_value());
  EXPECT_EQ(list->entries[1], (cmd::pump::start::Command{0, 1, 3, 12.5f, std::nullopt, std::nullopt}));
  EXPECT_EQ(kx_json::to_text(*list), "[null,[0,1,3,12.5,null,null]]");

  // In a finite run the JSON integer 10 reads into the float finite_value as 10.0. The sixth
  // element, 4, becomes finite_units.
  auto finite = kx_json::from_text<cmd::pump::start::CommandsV>("[[1,2,4,1.5,10,4]]");
  ASSERT_TRUE(finite.has_value());
  EXPECT_EQ(finite->entries[0]->finite_value, 10.0f);
  EXPECT_EQ(finite->entries[0]->finite_units, 4);
}

TEST(ProtocolJson, ReaderErrors) {
  struct Case {
    const char* name;
    std::string error;
    std::string expected;
  };
  using Start = cmd::pump::start::CommandsV;
  using Rotary = cmd::valve::rotary::set_position::CommandsV;
  using Calibration = types::pump::peristaltic::masterflex::set_calibration::Commands;
  using Scaling = types::pump::peristaltic::masterflex::scaling::Commands;
  // Each error string is computed when the array is built, so every reader runs even if an earlier
  // case fails. Tuple records refuse objects outright and report too-short and too-long arrays
  // with different texts. Calibration accepts both forms and so has two distinct refusals. Byte
  // fields refuse 256, and the serial number is capped at 16 bytes, so 17 digits fail.
  const Case cases[] = {
      {"start entry too short", read_error_from_value<Start>("[[0, 1, 3, 10]]"),
       "invalid length 4, expected tuple struct CommandT with 6 elements"},
      {"start entry too long", read_error_from_value<Start>("[[0, 1, 3, 10, null, null, 1]]"),
       "invalid length 7, expected fewer elements in array"},
      {"start entry as object", read_error_from_value<Start>("[{\"mode\": 0}]"),
       "invalid type: map, expected tuple struct CommandT"},
      {"list not an array", read_error_from_value<Start>("{}"), "invalid type: map, expected a sequence"},
      {"change speed too short", read_error_from_value<cmd::pump::change_speed::CommandsV>("[[3]]"),
       "invalid length 1, expected tuple struct CommandT with 2 elements"},
      {"rotary entry too short", read_error_from_value<Rotary>("[[2]]"),
       "invalid length 1, expected tuple struct CommandT with 2 elements"},
      {"ph entry a string", read_error_from_value<cmd::ph::set_calibration::CommandsV>("[7.0, null, \"x\"]"),
       "invalid type: string \"x\", expected f32"},
      {"stop entry out of range", read_error_from_value<cmd::pump::stop::CommandsV>("[256]"),
       "invalid value: integer `256`, expected u8"},
      {"calibration without point", read_error_from_value<Calibration>("[{\"step\": 0}]"), "missing field `point`"},
      {"calibration array too short", read_error_from_value<Calibration>("[[1, 0]]"),
       "invalid length 2, expected struct Command with 3 elements"},
      {"serial number too long", read_error_from_value<Scaling>("[{\"masterflex_sn\": \"12345678901234567\"}]"),
       "invalid length 17, expected a string no more than 16 bytes long"},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE attaches the case name to any failure inside this iteration, so a mismatch
    // names its case.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error, c.expected);
  }
}

// Records with named fields read either from an object keyed by name or from a positional array,
// and list elements may be null. In the rotary list [[2,null],null,[3,4]], entries 0 and 2 read
// and entry 1 stays empty.
TEST(ProtocolJson, NamedRecords) {
  auto rotary = kx_json::from_text<cmd::valve::rotary::set_position::CommandsV>("[[2,null],null,[3,4]]");
  ASSERT_TRUE(rotary.has_value());
  EXPECT_EQ(rotary->entries[0], (cmd::valve::rotary::set_position::Command{2, std::nullopt}));
  EXPECT_EQ(rotary->entries[2], (cmd::valve::rotary::set_position::Command{3, 4}));

  // The unknown key "colour" is skipped, and a null field reads as absent rather than as an error.
  auto syringe = kx_json::from_text<cmd::pump::syringe::stat::Commands>(
      R"([{"syringe_length_mm":60,"syringe_diam_mm":null,"syringe_material":"glass",)"
      R"("syringe_volume_ul":1000,"valve_configuration":2,"colour":"blue"}])");
  ASSERT_TRUE(syringe.has_value()) << syringe.error().text();
  EXPECT_EQ(syringe->entries[0]->syringe_material->view(), "glass");
  EXPECT_EQ(syringe->entries[0]->valve_configuration, 2);
  EXPECT_FALSE(syringe->entries[0]->syringe_diam_mm.has_value());

  // The object form leaves out ml_min, so it reads as absent. In the array form [0,1,2.5], the
  // third element supplies ml_min = 2.5.
  auto calibration = kx_json::from_text<types::pump::peristaltic::masterflex::set_calibration::Commands>(
      R"([{"point":1,"step":0},[0,1,2.5]])");
  ASSERT_TRUE(calibration.has_value());
  EXPECT_FALSE(calibration->entries[0]->ml_min.has_value());
  EXPECT_EQ(calibration->entries[1]->ml_min, 2.5f);

  auto scaling = kx_json::from_text<types::pump::peristaltic::kestrix::scaling::Commands>("[[2,200,null]]");
  ASSERT_TRUE(scaling.has_value());
  EXPECT_EQ(scaling->entries[0]->steps_per_rev, 200.0f);

  // The one-element array [null] reads with pump_series absent, just as an object without that key
  // would.
  auto config = kx_json::from_text<types::pump::syringe::tricontinent::config::Commands>(
      R"([{"pump_series":3},[null]])");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->entries[0]->pump_series, 3);
  EXPECT_FALSE(config->entries[1]->pump_series.has_value());

  // Sixteen positions of optional booleans. With only the first and last set true, and the null at
  // position 1 counted as not set, the encoding is bit 0 plus bit 15 = 0x8001. Any other length is
  // refused, as the one-element case below shows.
  auto init = kx_json::from_text<types::pump::syringe::tricontinent::initialize::Commands>(
      "[true,null,false,false,false,false,false,false,false,false,false,false,false,false,false,true]");
  ASSERT_TRUE(init.has_value());
  EXPECT_EQ(types::pump::syringe::tricontinent::initialize::encode_optional_initialize(init->options), 0x8001);
  EXPECT_EQ(read_error_from_text<types::pump::syringe::tricontinent::initialize::Commands>("[true]"),
            "invalid length 1, expected an array of length 16");
}

// A channel's whole static settings: every key must be given, in either reading path.
TEST(ProtocolJson, TemperatureStaticSettings) {
  using Stat = cmd::temperature::stat::Command;
  // Each case checks the text reader and, when parsed_too is set, the value reader too. Both must
  // give the same string.
  struct Case {
    const char* name;
    const char* json;
    std::string expected;  // "read" or the refusal
    bool parsed_too;       // a parsed value gives the same answer (it cannot hold a repeated key)
  };
  // A missing key is reported as "value is missing" without naming the key, while a null icon is a
  // type error. "array of four" can only fail in the text reader, which reports trailing
  // characters, so parsed_too is off for it as well as for the repeated key.
  const Case cases[] = {
      {"all keys", R"({"icon":1,"min_temp":20,"max_temp":30})", "read", true},
      {"null temperatures", R"({"icon":2,"min_temp":null,"max_temp":null})", "read", true},
      {"unknown keys skipped", R"({"colour":"red","icon":0,"min_temp":1,"max_temp":2})", "read", true},
      {"no max_temp", R"({"icon":1,"min_temp":20})", "value is missing", true},
      {"no icon", R"({"min_temp":20,"max_temp":30})", "value is missing", true},
      {"no keys", "{}", "value is missing", true},
      {"null icon", R"({"icon":null,"min_temp":1,"max_temp":2})", "invalid type: null, expected u8", true},
      {"an icon that is no byte", R"({"icon":256,"min_temp":1,"max_temp":2})",
       "invalid value: integer `256`, expected u8", true},
      {"repeated key", R"({"icon":1,"icon":2,"min_temp":1,"max_temp":2})", "duplicate field `icon`", false},
      {"array of three", "[1, 20, null]", "read", true},
      {"array of two", "[1, 20]", "invalid length 2, expected struct Command with 3 elements", true},
      {"array of four", "[1, 20, null, 5]", "trailing characters", false},
      {"neither object nor array", "7", "invalid type: integer `7`, expected struct Command", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_error_from_text<Stat>(c.json), c.expected);
    if (c.parsed_too) {
      EXPECT_EQ(read_error_from_value<Stat>(c.json), c.expected);
    }
  }
  // The array form is positional (icon, min_temp, max_temp), and null in the last place gives an
  // absent max_temp.
  auto array = kx_json::from_text<Stat>("[1, 20, null]");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(*array, (Stat{1, 20.0f, std::nullopt}));
  auto nulls = kx_json::from_text<Stat>(R"({"icon":2,"min_temp":null,"max_temp":null})");
  ASSERT_TRUE(nulls.has_value());
  EXPECT_EQ(*nulls, (Stat{2, std::nullopt, std::nullopt}));
  // Writing always produces the object form with all three keys. An absent temperature is written
  // as null, and -5 is written as -5.0.
  EXPECT_EQ(kx_json::to_text(Stat{0, -5.0f, std::nullopt}), R"({"icon":0,"min_temp":-5.0,"max_temp":null})");
}

// A set-config's static list: each entry gives only what changes; the icon is checked where the
// probe applies it.
TEST(ProtocolJson, TemperatureStaticList) {
  using List = cmd::temperature::stat::Commands;
  using Change = cmd::temperature::stat::Change;
  // `entries` is the expected reading, compared only for cases whose expected result is "read".
  struct Case {
    const char* name;
    const char* json;
    std::string expected;
    std::vector<std::optional<Change>> entries;
  };
  // In a change every key is optional, and a null key means the same as an absent one, so both {}
  // and a list of null keys read as an empty Change. The icon number is only range-checked as a
  // byte here, so 3 reads and 256 is refused.
  const Case cases[] = {
      {"null elements", "[null, null]", "read", {std::nullopt, std::nullopt}},
      {"empty list", "[]", "read", {}},
      {"icon only", R"([{"icon":2}])", "read", {Change{2, std::nullopt, std::nullopt}}},
      {"range only", R"([null, {"min_temp":10,"max_temp":40}])", "read",
       {std::nullopt, Change{std::nullopt, 10.0f, 40.0f}}},
      {"null keys are absent, unknown keys skipped", R"([{"icon":null,"min_temp":null,"colour":"red"}])", "read",
       {Change{}}},
      {"no keys", "[{}]", "read", {Change{}}},
      {"an icon the probe does not know still reads", R"([{"icon":3}])", "read",
       {Change{3, std::nullopt, std::nullopt}}},
      {"an icon that is no byte", R"([{"icon":256}])", "invalid value: integer `256`, expected u8", {}},
      {"a temperature that is text", R"([{"max_temp":"hot"}])", "invalid type: string \"hot\", expected f32", {}},
      {"not a list", R"({"icon":1})", "invalid type: map, expected a sequence", {}},
  };
  // Both reading paths must give the same answer for every case, since a list of objects with no
  // repeated keys parses the same either way. The decoded entries are then compared once, through
  // the text path.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_error_from_text<List>(c.json), c.expected);
    EXPECT_EQ(read_error_from_value<List>(c.json), c.expected);
    if (c.expected == "read") {
      EXPECT_EQ(kx_json::from_text<List>(c.json)->entries, c.entries);
    }
  }
}

}  // namespace
}  // namespace protocol_json_test
