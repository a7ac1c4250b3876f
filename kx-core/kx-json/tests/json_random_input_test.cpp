// Arbitrary bytes fed to the text reader: every input either reads or is refused with an error
// that has a position; nothing crashes (the tests run under AddressSanitizer and UBSan).

#include <gtest/gtest.h>

#include <random>

#include "kx-core/kx-json/tests/json_test_cases.h"
#include "kx-core/kx-json/tests/json_test_records.h"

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
