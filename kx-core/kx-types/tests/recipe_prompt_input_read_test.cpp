/*
 * Checks reading Prompt and Input records from JSON text, in object form and in positional array
 * form, and reading the messages that wrap them. Each table case either reads and writes back to
 * an expected compact text, or is refused with an expected message. This lets one check template
 * serve both record types.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kx-core/kx-json/json.h"
#include "kx-core/kx-types/recipe/input.h"
#include "kx-core/kx-types/recipe/prompt.h"

namespace recipe_prompt_input_read_test {
namespace {

using namespace kx_types::recipe;
using nlohmann::json;

struct ReadCase {
  std::string name;
  std::string text;
  std::string written;  // the record written back; empty: refused
  std::string error;    // the error text without position, when refused
};

template <class T>
void check(const ReadCase& c) {
  auto got = kx_json::from_text<T>(c.text);
  if (c.written.empty()) {
    // The streamed text is built only when the assertion fails, that is, when a value was read, so
    // *got is valid there.
    ASSERT_FALSE(got) << "read as " << to_json_value(*got).dump();
    EXPECT_EQ(got.error().message, c.error);
  } else {
    ASSERT_TRUE(got) << got.error().text();
    // Writing back gives keys in a fixed order and drops unknown ones, whatever the input looked
    // like.
    EXPECT_EQ(to_json_value(*got).dump(), c.written);
  }
}

class RecipePromptRead : public testing::TestWithParam<ReadCase> {};
TEST_P(RecipePromptRead, Cases) { check<Prompt>(GetParam()); }

// Object keys may come in any order and unknown ones are skipped. An array must hold all four
// fields. start_time is required and may be negative, timeout_s is unsigned, and a repeated key is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecipePromptRead,
    testing::Values(
        ReadCase{"message_and_start_only", R"({"message":"hi","start_time":5})",
                 R"({"message":"hi","timeout_s":null,"start_time":5,"pause_recipe":null})", ""},
        ReadCase{"all_keys_any_order_extra_skipped",
                 R"({"pause_recipe":true,"x":[1],"start_time":-1,"timeout_s":30,"message":"m"})",
                 R"({"message":"m","timeout_s":30,"start_time":-1,"pause_recipe":true})", ""},
        ReadCase{"array_form", R"(["m",null,7,false])",
                 R"({"message":"m","timeout_s":null,"start_time":7,"pause_recipe":false})", ""},
        ReadCase{"no_start_time", R"({"message":"hi"})", "", "missing field `start_time`"},
        ReadCase{"short_array", R"(["m",null,7])", "", "invalid length 3, expected struct Prompt with 4 elements"},
        ReadCase{"repeated_key", R"({"message":"a","message":"b","start_time":1})", "", "duplicate field `message`"},
        ReadCase{"negative_timeout", R"({"message":"a","start_time":1,"timeout_s":-1})", "",
                 "invalid value: integer `-1`, expected u64"}),
    [](const auto& info) { return info.param.name; });

class RecipeInputRead : public testing::TestWithParam<ReadCase> {};
TEST_P(RecipeInputRead, Cases) { check<Input>(GetParam()); }

// An unrecognised input_type reads as text_input, and row objects come back with sorted keys,
// nlohmann's default object order. rows is required even for text_input, and the array form needs
// all nine fields.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecipeInputRead,
    testing::Values(
        ReadCase{"text_input", R"({"message":"m","start_time":1,"input_type":"text_input","options":[],"rows":[],"dtype":"string"})",
                 R"({"message":"m","timeout_s":null,"start_time":1,"pause_recipe":null,"input_type":"text_input",)"
                 R"("options":[],"rows":[],"dtype":"string","value":null})", ""},
        ReadCase{"unknown_type_is_text_input",
                 R"({"message":"m","start_time":1,"input_type":"slider","options":[1],"rows":[{"b":1,"a":2}],"dtype":"int","value":4})",
                 R"({"message":"m","timeout_s":null,"start_time":1,"pause_recipe":null,"input_type":"text_input",)"
                 R"("options":[1],"rows":[{"a":2,"b":1}],"dtype":"int","value":4})", ""},
        ReadCase{"array_form",
                 R"(["m",5,1,true,"csv",[],[],"string",null])",
                 R"({"message":"m","timeout_s":5,"start_time":1,"pause_recipe":true,"input_type":"csv",)"
                 R"("options":[],"rows":[],"dtype":"string","value":null})", ""},
        ReadCase{"no_rows_even_for_text", R"({"message":"m","start_time":1,"input_type":"text_input","options":[],"dtype":"s"})",
                 "", "missing field `rows`"},
        ReadCase{"type_not_a_string", R"({"message":"m","start_time":1,"input_type":3,"options":[],"rows":[],"dtype":"s"})",
                 "", "invalid type: integer `3`, expected an input type"},
        ReadCase{"short_array", R"(["m",5,1,true,"csv",[],[],"string"])", "",
                 "invalid length 8, expected struct Input with 9 elements"}),
    [](const auto& info) { return info.param.name; });

TEST(RecipeMessagesRead, PromptAndInputPayloads) {
  auto prompt = kx_json::from_text<SetRecipePromptMessage>(R"({"prompt":{"message":"go","start_time":2}})");
  ASSERT_TRUE(prompt) << prompt.error().text();
  EXPECT_EQ(prompt->prompt, (Prompt{"go", std::nullopt, 2, std::nullopt}));
  // The prompt fields must sit under a prompt key; given flat, they are refused.
  EXPECT_FALSE(kx_json::from_text<SetRecipePromptMessage>(R"({"message":"go","start_time":2})"));

  // Read through from_value as well as from_text; "buttons" maps to InputType::Buttons.
  auto input = kx_json::from_value<SetRecipeInputMessage>(json::parse(
      R"({"input":{"message":"m","start_time":1,"input_type":"buttons","options":["a","b"],"rows":[],"dtype":"s"}})"));
  ASSERT_TRUE(input) << input.error().text();
  EXPECT_EQ(input->input.input_type, InputType::Buttons);
  EXPECT_EQ(input->input.options, (std::vector<json>{"a", "b"}));
  auto missing = kx_json::from_text<SetRecipeInputMessage>("{}");
  ASSERT_FALSE(missing);
  // The refusal names the missing key without position details.
  EXPECT_EQ(missing.error().message, "missing field `input`");
}

}  // namespace
}  // namespace recipe_prompt_input_read_test
