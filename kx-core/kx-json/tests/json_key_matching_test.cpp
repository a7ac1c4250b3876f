// Keys are matched against a record's declared keys in place, in at most two loads of each side
// per key, starting after the field read last, and the text reader first tries the expected key
// where it stands in the text: every byte of a key counts, whatever its length, whatever order the
// keys come in and however they are written.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kx-core/kx-json/json.h"
#include "kx-core/kx-json/tests/json_test_cases.h"

namespace json_key_matching_test {

// One key of each length class: 1 to 3 bytes, 4 to 7, exactly 8, 9 to 16, beyond 16.
struct Lengths {
  std::uint32_t a = 0;
  std::uint32_t bc = 0;
  std::uint32_t def = 0;
  std::uint32_t ghij = 0;
  std::uint32_t klmnopq = 0;
  std::uint32_t rstuvwxy = 0;
  std::uint32_t z12345678 = 0;
  std::uint32_t long_key = 0;
};

const std::vector<std::string> keys = {"a", "bc", "def", "ghij", "klmnopq", "rstuvwxy", "z12345678",
                                       "a_key_of_twenty_bytes"};

}  // namespace json_key_matching_test

template <>
struct kx_json::Record<json_key_matching_test::Lengths> {
  using L = json_key_matching_test::Lengths;
  static constexpr std::string_view name = "Lengths";
  static constexpr auto fields = std::tuple{
      kx_json::field("a", &L::a),
      kx_json::field("bc", &L::bc),
      kx_json::field("def", &L::def),
      kx_json::field("ghij", &L::ghij),
      kx_json::field("klmnopq", &L::klmnopq),
      kx_json::field("rstuvwxy", &L::rstuvwxy),
      kx_json::field("z12345678", &L::z12345678),
      kx_json::field("a_key_of_twenty_bytes", &L::long_key),
  };
};

namespace json_key_matching_test {
namespace {

// {"key":value,...} with the keys in the given order; key i holds i + 1.
std::string object_of(const std::vector<std::size_t>& order, const std::vector<std::string>& names = keys) {
  std::string text = "{";
  for (std::size_t i : order) {
    if (text.size() > 1) text += ",";
    text += "\"" + names[i] + "\":" + std::to_string(i + 1);
  }
  return text + "}";
}

void expect_all_read(const kx_json::Result<Lengths>& read, const std::string& input) {
  ASSERT_TRUE(read.has_value()) << input << " -> " << read.error().text();
  EXPECT_EQ(read->a, 1u) << input;
  EXPECT_EQ(read->bc, 2u) << input;
  EXPECT_EQ(read->def, 3u) << input;
  EXPECT_EQ(read->ghij, 4u) << input;
  EXPECT_EQ(read->klmnopq, 5u) << input;
  EXPECT_EQ(read->rstuvwxy, 6u) << input;
  EXPECT_EQ(read->z12345678, 7u) << input;
  EXPECT_EQ(read->long_key, 8u) << input;
}

TEST(JsonKeyMatching, EveryOrderReadsEveryField) {
  const std::vector<std::vector<std::size_t>> orders = {
      {0, 1, 2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2, 1, 0}, {3, 0, 7, 1, 6, 2, 5, 4}, {1, 0, 3, 2, 5, 4, 7, 6}};
  for (const auto& order : orders) {
    const std::string input = object_of(order);
    expect_all_read(kx_json::from_text<Lengths>(input), input);
    expect_all_read(kx_json::from_value<Lengths>(nlohmann::json::parse(input)), input);
  }
}

// A key that differs from a declared one in any single byte is another key: skipped, and the
// declared one is then missing.
TEST(JsonKeyMatching, EveryByteOfAKeyCounts) {
  for (std::size_t k = 0; k < keys.size(); ++k) {
    for (std::size_t at = 0; at < keys[k].size(); ++at) {
      std::vector<std::string> names = keys;
      names[k][at] = names[k][at] == 'X' ? 'Y' : 'X';
      const std::string input = object_of({0, 1, 2, 3, 4, 5, 6, 7}, names);
      const std::string missing = "missing field `" + keys[k] + "`";
      auto text = kx_json::from_text<Lengths>(input);
      ASSERT_FALSE(text.has_value()) << input;
      EXPECT_EQ(text.error().message, missing) << input;
      auto value = kx_json::from_value<Lengths>(nlohmann::json::parse(input));
      ASSERT_FALSE(value.has_value()) << input;
      EXPECT_EQ(value.error().message, missing) << input;
    }
  }
}

TEST(JsonKeyMatching, PrefixesAndExtensionsAreOtherKeys) {
  kx_json_test::expect_text_cases<Lengths>({
      {object_of({0, 1, 2, 3, 4, 5, 6, 7}), ""},
      {R"({"b":1,"bcd":1,"ghi":1,"rstuvwx":1,"rstuvwxyz":1,"a_key_of_twenty_byte":1)"
       R"(,"a":1,"bc":1,"def":1,"ghij":1,"klmnopq":1,"rstuvwxy":1,"z12345678":1})",
       "missing field `a_key_of_twenty_bytes` at line 1 column 143"},
      {R"({"a":1,"bc":2,"a":3})", "duplicate field `a` at line 1 column 17"},
      {R"({"bc":1,"def":2,"ghij":3,"bc":4})", "duplicate field `bc` at line 1 column 29"},
  });
}

// The key expected next is tried where it stands in the text; anything else (white space, an
// escape, a key cut short, a broken separator) is read as before, with the same errors.
TEST(JsonKeyMatching, KeysMatchedInTheTextOrReadAsBefore) {
  kx_json_test::expect_text_cases<Lengths>({
      {R"({ "a" : 1 , "bc":2,)" "\n" R"(  "def":3,"ghij":4,"klmnopq":5,"rstuvwxy":6,"z12345678":7,"a_key_of_twenty_bytes":8 })", ""},
      {R"({"\u0061":1,"b\u0063":2,"def":3,"ghij":4,"klmnopq":5,"rstuvwxy":6,"z12345678":7,"a_key_of_twenty_bytes":8})", ""},
      {R"({"a":1,"bc":2,"bc":3})", "duplicate field `bc` at line 1 column 18"},
      {R"({"a":1,"b\u0063":2,"bc":3})", "duplicate field `bc` at line 1 column 23"},
      {R"({"bc":1,"a":2,"bc":3})", "duplicate field `bc` at line 1 column 18"},
      {R"({"a":1,"bc)", "EOF while parsing a string at line 1 column 10"},
      {R"({"a":1,"bc")", "EOF while parsing an object at line 1 column 11"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a":1 "bc":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({,"a":1})", "key must be a string at line 1 column 2"},
      {R"({"a":1,,"bc":2})", "key must be a string at line 1 column 8"},
      {R"({"a"1})", "expected `:` at line 1 column 5"},
  });
}

// A negative zero is a negative integer: refused by an unsigned type, read by a signed one.
TEST(JsonKeyMatching, NegativeZeroByWidthAndSign) {
  kx_json_test::expect_text_cases<std::uint8_t>({{"-0", "invalid value: integer `0`, expected u8 at line 1 column 2"}});
  kx_json_test::expect_text_cases<std::int8_t>({{"-0", ""}, {"-128", ""}, {"-129", "invalid value: integer `-129`, expected i8 at line 1 column 4"}});
  kx_json_test::expect_text_cases<std::uint16_t>({{"65535", ""}, {"65536", "invalid value: integer `65536`, expected u16 at line 1 column 5"}});
  kx_json_test::expect_text_cases<std::int32_t>({{"-2147483648", ""}, {"2147483648", "invalid value: integer `2147483648`, expected i32 at line 1 column 10"}});
  kx_json_test::expect_text_cases<std::uint64_t>({{"18446744073709551615", ""}, {"-0", "invalid value: integer `0`, expected u64 at line 1 column 2"}});
  kx_json_test::expect_text_cases<std::int64_t>({{"9223372036854775807", ""}, {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"}});
}

}  // namespace
}  // namespace json_key_matching_test
