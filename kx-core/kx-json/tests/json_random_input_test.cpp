// Arbitrary bytes fed to the text reader: every input either reads or is refused with an error
// that has a position; nothing crashes (the tests run under AddressSanitizer and UBSan).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include <fmt/format.h>

#include "kx-core/kx-json/tests/json_test_cases.h"
#include "kx-core/kx-json/tests/json_test_records.h"

namespace json_random_input_test {
namespace {

using namespace kx_json_test;

template <class T>
void read_everything_as(const std::string& input) {
  auto result = kx_json::from_text<T>(input);
  if (!result) {
    EXPECT_TRUE(result.error().has_position()) << input;
    EXPECT_FALSE(result.error().message.empty());
  }
}

void read_all_kinds(const std::string& input) {
  read_everything_as<Pump>(input);
  read_everything_as<Action>(input);
  read_everything_as<Save>(input);
  read_everything_as<nlohmann::json>(input);
  read_everything_as<std::map<std::uint8_t, Channel>>(input);
}

TEST(JsonRandomInput, ArbitraryBytesNeverCrash) {
  std::mt19937 random(20240204);  // fixed seed: the same inputs on every run
  const std::string alphabet = "{}[]\":,0123456789.-+eEtruefalsn \n\\u\x01\xC3\xA9\xFF";
  const std::vector<std::string> seeds = {
      R"({"base":{"name":"p","type":"t","device_id":1,"interface":0,"virtual_device_id":null},"channels":[{"rate":1,"amount":null,"state":0,"rule":"Everytime"}],"by_id":{"2":{"rate":1,"amount":2,"state":1,"rule":{"OnChange":null}}},"range":[1,2]})",
      R"({"device_id":3,"action":2,"record":true,"command":{"commands":[[0,1,2,3.5,null,null]]}})",
      R"(["a",1,2,true])",
  };
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    if (round % 2 == 0) {
      // A valid record with a few bytes changed, dropped or repeated.
      input = seeds[static_cast<std::size_t>(round / 2) % seeds.size()];
      const int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits && !input.empty(); ++e) {
        std::size_t at = random() % input.size();
        switch (random() % 3) {
          case 0: input[at] = alphabet[random() % alphabet.size()]; break;
          case 1: input.erase(at, 1 + random() % 3); break;
          default: input.insert(at, input.substr(at, 1 + random() % 8)); break;
        }
      }
    } else {
      const std::size_t length = random() % 64;
      for (std::size_t i = 0; i < length; ++i) input += static_cast<char>(random() % 256);
    }
    read_all_kinds(input);
  }
}

// Valid pump records whose f32 fields get random numbers, some of them past the f32 range: a
// record reads exactly when every number fits (rounds to a finite f32), a refusal names the f32
// and has a position, and every record that reads is written back to a text that reads again to
// the same record.
TEST(JsonRandomInput, FloatsPastTheRangeInsideValidRecords) {
  std::mt19937 random(20270114);
  // Halfway between the largest f32 and 2^128: a double from here on rounds to infinity.
  constexpr double overflow = 0x1.ffffffp127;
  const auto random_number = [&](bool& fits) {
    const bool negative = random() % 2 == 0;
    const int exponent = 30 + static_cast<int>(random() % 15);  // around the edge of the range
    std::string text = fmt::format("{}{}.{}e{}", negative ? "-" : "", 1 + random() % 9, random() % 100000000, exponent);
    if (random() % 4 == 0) text = fmt::format("{}", static_cast<int>(random() % 2000) - 1000);
    fits = fits && std::fabs(std::strtod(text.c_str(), nullptr)) < overflow;
    return text;
  };
  for (int round = 0; round < 2000; ++round) {
    bool fits = true;
    std::string channels;
    const int count = 1 + static_cast<int>(random() % 3);
    for (int k = 0; k < count; ++k) {
      if (k > 0) channels += ",";
      const std::string rate = random_number(fits);
      const std::string amount = random() % 3 == 0 ? "null" : random_number(fits);
      channels += fmt::format(R"({{"rate":{},"amount":{},"state":1,"rule":"Everytime"}})", rate, amount);
    }
    const std::string input = fmt::format(
        R"({{"base":{{"name":"p","type":"t","device_id":1,"interface":0,"virtual_device_id":null}},"channels":[{}],"by_id":{{"2":{}}},"range":[1,2]}})",
        channels, channels.substr(0, channels.find('}') + 1));  // by_id repeats the first channel
    auto text_read = kx_json::from_text<Pump>(input);
    auto value_read = kx_json::from_value<Pump>(nlohmann::json::parse(input));
    ASSERT_EQ(text_read.has_value(), fits) << input;
    ASSERT_EQ(value_read.has_value(), fits) << input;
    if (!fits) {
      EXPECT_TRUE(text_read.error().has_position()) << input;
      EXPECT_TRUE(text_read.error().message.starts_with("invalid value: floating point `")) << text_read.error().text();
      EXPECT_TRUE(text_read.error().message.ends_with("`, expected f32")) << text_read.error().text();
      EXPECT_TRUE(value_read.error().message.ends_with("`, expected f32")) << value_read.error().text();
      continue;
    }
    EXPECT_EQ(*value_read, *text_read) << input;
    auto again = kx_json::from_text<Pump>(kx_json::to_text(*text_read));
    ASSERT_TRUE(again) << kx_json::to_text(*text_read) << ": " << again.error().text();
    EXPECT_EQ(*again, *text_read);
    auto again_from_value = kx_json::from_value<Pump>(kx_json::to_value(*text_read));
    ASSERT_TRUE(again_from_value) << again_from_value.error().text();
    EXPECT_EQ(*again_from_value, *text_read);
  }
}

TEST(JsonRandomInput, DeepNestingRefused) {
  for (const char* open : {"[", "{\"a\":"}) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += open;
    auto any = kx_json::from_text<nlohmann::json>(deep);
    ASSERT_FALSE(any);
    EXPECT_EQ(any.error().message, "recursion limit exceeded");
    // Inside a record's unknown key, skipped values are bounded too.
    auto skipped = kx_json::from_text<AddDevice>("{\"x\":" + deep);
    ASSERT_FALSE(skipped);
    EXPECT_EQ(skipped.error().message, "recursion limit exceeded");
  }
  std::string fine;
  for (int i = 0; i < 100; ++i) fine += "[";
  for (int i = 0; i < 100; ++i) fine += "]";
  EXPECT_TRUE(kx_json::from_text<nlohmann::json>(fine));
}

}  // namespace
}  // namespace json_random_input_test
