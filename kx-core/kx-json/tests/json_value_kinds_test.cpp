/*
 * Checks how single values of each supported kind read from text and from a parsed nlohmann::json
 * value: fixed-width integers, f32 and f64, maps with integer keys, fixed arrays and lists,
 * enumerations, integer-or-boolean flags, any-JSON fields and UTF-8 strings. Most checks go
 * through expect_text_cases and expect_value_cases, which compare the exact refusal text; refusals
 * from text carry a line and column, refusals from a value carry none. The f32 cases fix the point
 * where a number stops rounding to a finite float, and several checks write a value with to_text
 * and read it back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "kx-core/kx-json/tests/json_test_cases.h"
#include "kx-core/kx-json/tests/json_test_records.h"

namespace json_value_kinds_test {
namespace {

using namespace kx_json_test;

// Out-of-range integers are refused by value, while numbers with a fraction or exponent are
// refused by type. This holds even for a whole number such as 3e0, shown as 3.0. A leading zero is
// not a valid number.
TEST(JsonValueKinds, IntegersOfEveryWidth) {
  expect_text_cases<std::uint8_t>({
      {"255", ""},
      {"256", "invalid value: integer `256`, expected u8 at line 1 column 3"},
      {"-1", "invalid value: integer `-1`, expected u8 at line 1 column 2"},
      {"3.0", "invalid type: floating point `3.0`, expected u8 at line 1 column 3"},
      {"3e0", "invalid type: floating point `3.0`, expected u8 at line 1 column 3"},
      {"\"3\"", "invalid type: string \"3\", expected u8 at line 1 column 3"},
      {"null", "invalid type: null, expected u8 at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
  });
  // Each width is checked at its edge: the extreme value reads and the next one out is refused.
  expect_text_cases<std::uint16_t>({{"65535", ""}, {"65536", "invalid value: integer `65536`, expected u16 at line 1 column 5"}});
  expect_text_cases<std::int8_t>({{"-128", ""}, {"-129", "invalid value: integer `-129`, expected i8 at line 1 column 4"}});
  expect_text_cases<std::int32_t>({{"-2147483648", ""}, {"2147483648", "invalid value: integer `2147483648`, expected i32 at line 1 column 10"}});
  expect_text_cases<std::int64_t>({{"-9223372036854775808", ""},
                                   {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"}});
  // One past the u64 maximum cannot be held as an integer, so it is read as a double and refused
  // as floating point, shown rounded to 18446744073709552000.0.
  expect_text_cases<std::uint64_t>({{"18446744073709551615", ""},
                                    {"18446744073709551616", "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 20"}});
  expect_value_cases<std::uint8_t>({{"300", "invalid value: integer `300`, expected u8"}, {"2.5", "invalid type: floating point `2.5`, expected u8"}});
}

// An f32 field also takes integers. 1e-50 is below the smallest f32 and reads as 0. 1e400 is past
// any double, so the number reader itself refuses it ("number out of range") before any f32 check.
TEST(JsonValueKinds, FloatsTakeAnyNumber) {
  struct Case {
    const char* input;
    float expected;
  };
  for (const auto& c : std::vector<Case>{{"3", 3.0f}, {"2.5", 2.5f}, {"-7", -7.0f}, {"0.1", 0.1f}, {"1e-50", 0.0f}}) {
    auto value = kx_json::from_text<float>(c.input);
    ASSERT_TRUE(value) << c.input;
    EXPECT_EQ(*value, c.expected) << c.input;
  }
  expect_text_cases<float>({{"\"1\"", "invalid type: string \"1\", expected f32 at line 1 column 3"},
                            {"1e400", "number out of range at line 1 column 5"}});
  expect_text_cases<double>({{"true", "invalid type: boolean `true`, expected f64 at line 1 column 4"}});
}

// Nothing non-finite enters a record: a number that would round past the largest f32 is refused
// (the writers write an infinity as null, which would make the record unreadable), while one that
// rounds down to the largest f32 reads as it.
TEST(JsonValueKinds, FloatsAtAndPastTheF32Range) {
  constexpr float largest = std::numeric_limits<float>::max();
  struct Case {
    const char* input;
    std::optional<float> expected;  // none: refused
    const char* shown = "";         // the refused number as the error text gives it (null: built below)
  };
  // A number reads when it rounds to no more than the largest f32 in magnitude; exactly halfway
  // rounds up to infinity and is refused. A refused number is shown at double precision with
  // trailing zeros and ".0", so 3.4028236e38 shows as 340282360000000000000000000000000000000.0.
  // 18446744073709551615 reads as the nearest f32.
  const std::vector<Case> cases = {
      {"3.4028235e38", largest},
      {"-3.4028235e38", -largest},
      {"340282346638528859811704183484516925440", largest},  // the largest f32 written out
      {"3.4028235677973362e38", largest},                     // the last double below halfway
      {"-3.4028235677973362e38", -largest},
      {"18446744073709551615", 18446744073709551615.0f},
      {"340282356779733661637539395458142568448", std::nullopt, "340282356779733660000000000000000000000.0"},  // halfway: rounds up
      {"3.4028236e38", std::nullopt, "340282360000000000000000000000000000000.0"},
      {"1e39", std::nullopt, "1000000000000000000000000000000000000000.0"},
      {"-1e39", std::nullopt, "-1000000000000000000000000000000000000000.0"},
      {"1.7976931348623157e308", std::nullopt, nullptr},  // the largest double: 17976931348623157 and 292 zeros
  };
  for (const auto& c : cases) {
    const std::string input(c.input);
    auto from_text = kx_json::from_text<float>(input);
    auto from_value = kx_json::from_value<float>(nlohmann::json::parse(input));
    if (c.expected) {
      ASSERT_TRUE(from_text) << input << ": " << from_text.error().text();
      ASSERT_TRUE(from_value) << input << ": " << from_value.error().text();
      EXPECT_EQ(*from_text, *c.expected) << input;
      EXPECT_EQ(*from_value, *c.expected) << input;
      continue;
    }
    // For the largest double the expected text is built here: its 17 significant digits, 292
    // zeros, then ".0".
    const std::string shown = c.shown != nullptr ? c.shown : "17976931348623157" + std::string(292, '0') + ".0";
    const std::string message = fmt::format("invalid value: floating point `{}`, expected f32", shown);
    ASSERT_FALSE(from_text) << input;
    // For a bare number the column is its last character, which equals the input length: 5 for
    // "-1e39".
    EXPECT_EQ(from_text.error().text(), fmt::format("{} at line 1 column {}", message, input.size())) << input;
    ASSERT_FALSE(from_value) << input;
    EXPECT_EQ(from_value.error().text(), message) << input;
  }

  // Optional and nested fields alike: a huge negative amount is refused, never read as absent.
  expect_text_cases<Channel>({
      {R"({"rate":1,"amount":-1e39,"state":0,"rule":"Everytime"})",
       "invalid value: floating point `-1000000000000000000000000000000000000000.0`, expected f32 at line 1 column 24"},
      {R"({"rate":1e39,"amount":null,"state":0,"rule":"Everytime"})",
       "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32 at line 1 column 12"},
      {R"({"rate":3.4028235e38,"amount":-3.4028235e38,"state":0,"rule":"Everytime"})", ""},
  });
  // From a parsed value, a huge negative optional amount gives the same refusal with no position.
  expect_value_cases<Channel>({{R"({"rate":1,"amount":-1e39,"state":0,"rule":"Everytime"})",
                                "invalid value: floating point `-1000000000000000000000000000000000000000.0`, expected f32"}});
  // Whatever an f32 field can hold is written so that it reads back.
  const Channel extremes{largest, -largest, Switch::On, Rule::OnChange};
  // Writing the largest and smallest f32 and reading them back must give equal floats. That needs
  // the written text to carry enough digits to round back to the same f32.
  auto back = kx_json::from_text<Channel>(kx_json::to_text(extremes));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, extremes);
}

// Keys must be strings holding a decimal integer. That integer is then range-checked like a value,
// so "300" is refused for u8, and any other key, including an empty one, is refused. The key
// error's column is the key's closing quote: 6 in {"300":"a"}. A non-object is reported at column
// 0.
TEST(JsonValueKinds, MapsKeyedByDecimalText) {
  using Map = std::map<std::uint8_t, std::string>;
  expect_text_cases<Map>({
      {R"({"3":"a","10":"b"})", ""},
      {R"({"300":"a"})", "invalid value: integer `300`, expected u8 at line 1 column 6"},
      {R"({"x":"a"})", "invalid value: expected key to be a number in quotes at line 1 column 4"},
      {R"({"3x":"a"})", "invalid value: expected key to be a number in quotes at line 1 column 5"},
      {R"({"":"a"})", "invalid value: expected key to be a number in quotes at line 1 column 3"},
      {R"({"1":3})", "invalid type: integer `3`, expected a string at line 1 column 6"},
      {"[]", "invalid type: sequence, expected a map at line 1 column 0"},
  });
  expect_value_cases<Map>({{R"({"x":"a"})", "invalid value: expected key to be a number in quotes"}});
  // A repeated key keeps the later value.
  auto later = kx_json::from_text<Map>(R"({"3":"a","3":"b"})");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->at(3), "b");
  // Signed key types accept a leading minus sign.
  auto negative = kx_json::from_text<std::map<std::int8_t, int>>(R"({"-1":5})");
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->at(-1), 5);
}

// std::array needs exactly its length. A short array is an invalid length at its closing bracket.
// A long one is read only up to its second element, so text reading calls the rest trailing
// characters, while value reading reports "fewer elements". Vectors take any length, zero
// included.
TEST(JsonValueKinds, FixedArraysAndLists) {
  using Pair = std::array<std::uint8_t, 2>;
  expect_text_cases<Pair>({
      {"[1,2]", ""},
      {"[1]", "invalid length 1, expected an array of length 2 at line 1 column 3"},
      {"[1,2,3]", "trailing characters at line 1 column 6"},
  });
  expect_value_cases<Pair>({{"[1,2,3]", "invalid length 3, expected fewer elements in array"}});
  expect_text_cases<std::vector<std::uint8_t>>({
      {"[]", ""},
      {"[1,2,300]", "invalid value: integer `300`, expected u8 at line 1 column 8"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
  });
}

// A two-entry number enum lists its values as "0 or 1". Rule takes a string or a one-key map. In
// text, a bare number begins neither, so it gives "expected value"; from a parsed value it is a
// type error.
TEST(JsonValueKinds, EnumerationsByNumberAndByName) {
  expect_value_cases<Switch>({{"1", ""}, {"2", "invalid value: 2, expected 0 or 1"}});
  expect_value_cases<Interface>({{"6", "invalid value: 6, expected one of: 0, 1, 2, 3, 4, 5"},
                                 {"256", "invalid value: integer `256`, expected u8"}});
  expect_text_cases<Rule>({
      {R"("OnChange")", ""},
      {R"({"OnChange":null})", ""},
      {R"("x")", "unknown variant `x`, expected `Everytime` or `OnChange` at line 1 column 3"},
      {"3", "expected value at line 1 column 1"},
  });
  expect_value_cases<Rule>({{"3", "invalid type: integer `3`, expected string or map"}});
  // A number-form enum is written as its number and a name-form enum as its quoted name.
  EXPECT_EQ(kx_json::to_text(Interface::Pal), "5");
  EXPECT_EQ(kx_json::to_text(Rule::OnChange), R"("OnChange")");
}

// bool_from_int takes true, false, 0 or 1. An integer from 2 to 255 is refused as "expected zero
// or one". Anything else, whether larger, negative, fractional, a string, null or an array, gets
// the untagged-enum message. optional_bool_from_int gives nullopt wherever the strict reader
// refuses.
TEST(JsonValueKinds, Flags) {
  // The readers of one field's value.
  struct Case {
    const char* input;
    std::optional<bool> strict;  // nullopt: refused
    const char* strict_error;
    std::optional<bool> lenient;
  };
  const char* no_variant = "data did not match any variant of untagged enum BoolOrInt";
  for (const auto& c : std::vector<Case>{
           {"true", true, "", true},
           {"false", false, "", false},
           {"1", true, "", true},
           {"0", false, "", false},
           {"7", std::nullopt, "invalid value: integer `7`, expected zero or one", std::nullopt},
           {"255", std::nullopt, "invalid value: integer `255`, expected zero or one", std::nullopt},
           {"256", std::nullopt, no_variant, std::nullopt},
           {"-1", std::nullopt, no_variant, std::nullopt},
           {"1.0", std::nullopt, no_variant, std::nullopt},
           {"\"1\"", std::nullopt, no_variant, std::nullopt},
           {"null", std::nullopt, no_variant, std::nullopt},
           {"[1]", std::nullopt, no_variant, std::nullopt},
       }) {
    auto value = nlohmann::json::parse(c.input);
    auto strict = kx_json::bool_from_int(value);
    if (c.strict) {
      ASSERT_TRUE(strict) << c.input;
      EXPECT_EQ(*strict, *c.strict) << c.input;
    } else {
      ASSERT_FALSE(strict) << c.input;
      EXPECT_EQ(strict.error().text(), c.strict_error) << c.input;
    }
    EXPECT_EQ(kx_json::optional_bool_from_int(value), c.lenient) << c.input;
  }
  // Inside a record: the strict flag is required, the lenient one never refuses, and an array
  // that ends just before the lenient flag leaves it absent.
  expect_text_cases<Save>({
      {R"({"name":"a","force":1,"overwrite":7})", ""},
      {R"({"name":"a","force":7})", "invalid value: integer `7`, expected zero or one at line 1 column 22"},
      {R"({"name":"a","force":"1","after":1})", "data did not match any variant of untagged enum BoolOrInt at line 1 column 23"},
      {R"({"name":"a"})", "missing field `force` at line 1 column 12"},
      {R"(["a",true,4])", ""},
      {R"(["a",true,4,null])", ""},
      {R"(["a"])", "invalid length 1, expected struct Save with 4 elements at line 1 column 5"},
      {R"(["a",true])", "invalid length 2, expected struct Save with 4 elements at line 1 column 10"},
  });
  // A string such as "yes" leaves the lenient flag absent while the record still reads.
  auto lenient = kx_json::from_text<Save>(R"({"name":"a","force":true,"overwrite":"yes"})");
  ASSERT_TRUE(lenient);
  EXPECT_FALSE(lenient->overwrite.has_value());
}

TEST(JsonValueKinds, AnyJsonFields) {
  // A required any-JSON field accepts null but its key must be present.
  expect_text_cases<Action>({
      {R"({"device_id":1,"action":1,"command":null})", ""},
      {R"({"device_id":1,"action":1,"command":{"b":[1,{"c":null}],"a":2.5}})", ""},
      {R"({"device_id":1,"action":1})", "missing field `command` at line 1 column 26"},
      {R"({"device_id":1,"action":1,"command":{"a":tru}})", "expected ident at line 1 column 45"},
  });
  // The duplicate "b" inside command keeps 3. compact_text writes the keys of the nlohmann::json
  // object in its sorted order, so "a" comes first whatever the input order.
  auto action = kx_json::from_text<Action>(R"({"device_id":1,"action":1,"command":{"b":1,"a":2,"b":3}})");
  ASSERT_TRUE(action);
  EXPECT_EQ(kx_json::compact_text(action->command), R"({"a":2,"b":3})");
}

// Escapes decode to UTF-8 bytes, including a surrogate pair that makes one four-byte character,
// and raw UTF-8 passes through unchanged. Refused cases: an invalid UTF-8 byte, a raw control
// byte, an unknown escape and an unterminated string, each reported at the column where reading
// stopped.
TEST(JsonValueKinds, TextsAreUtf8WithEscapes) {
  struct Case {
    std::string input;
    std::string expected;
  };
  for (const auto& c : std::vector<Case>{{R"("a\"b")", "a\"b"}, {R"("\u00e9")", "\xC3\xA9"}, {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"}, {"\"\xC3\xA9\"", "\xC3\xA9"}}) {
    auto value = kx_json::from_text<std::string>(c.input);
    ASSERT_TRUE(value) << c.input;
    EXPECT_EQ(*value, c.expected);
  }
  expect_text_cases<std::string>({
      {"\"a\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\q")", "invalid escape at line 1 column 3"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
  });
}

}  // namespace
}  // namespace json_value_kinds_test
