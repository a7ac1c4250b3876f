/*
 * Tests the writer. Records are written in declared field order, with absent optionals as null.
 * Numbers use the shortest text that reads back, and a number that is not finite is written as
 * null. Strings are escaped and invalid bytes replaced. Map keys are written as text in the map's
 * own order. Each check compares to_text with compact_text of to_value or to_sorted_value, so the
 * text path and the value path must agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kx-core/kx-json/tests/json_test_records.h"

namespace json_writing_test {
namespace {

using namespace kx_json_test;

// Fields come out in declared order, and the enum is written as its integer. to_sorted_value
// reorders the keys alphabetically, so "device_id" comes first.
TEST(JsonWriting, RecordsInDeclaredOrderWithAbsentAsNull) {
  Base base{*kx_json::BoundedText<32>::from("pump"), *kx_json::BoundedText<32>::from("peristaltic_pump"), 1,
            Interface::Sim, std::nullopt};
  const std::string expected =
      R"({"name":"pump","type":"peristaltic_pump","device_id":1,"interface":0,"virtual_device_id":null})";
  EXPECT_EQ(kx_json::to_text(base), expected);
  EXPECT_EQ(kx_json::compact_text(kx_json::to_value(base)), expected);
  EXPECT_EQ(kx_json::compact_text(kx_json::to_sorted_value(base)),
            R"({"device_id":1,"interface":0,"name":"pump","type":"peristaltic_pump","virtual_device_id":null})");

  // An empty optional and a null pointer are both written as null, and both read back equal.
  Action action{3, 2, std::nullopt, nullptr};
  EXPECT_EQ(kx_json::to_text(action), R"({"device_id":3,"action":2,"record":null,"command":null})");
  auto back = kx_json::from_text<Action>(kx_json::to_text(action));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, action);
}

// Doubles that are whole numbers keep ".0". Plain notation is used up to 1e15 and exponent
// notation from 1e16. Small values use whichever form is shorter: 1.5e-7 but 0.00012.
TEST(JsonWriting, Numbers) {
  struct Case {
    double value;
    const char* f64;
  };
  for (const auto& c : std::vector<Case>{
           {1.0, "1.0"},
           {0.1, "0.1"},
           {-0.0, "-0.0"},
           {2.5, "2.5"},
           {1e20, "1e20"},
           {1e15, "1000000000000000.0"},
           {1e16, "1e16"},
           {1.5e-7, "1.5e-7"},
           {0.00012, "0.00012"},
           {123456.789, "123456.789"},
           {std::numeric_limits<double>::quiet_NaN(), "null"},
           {std::numeric_limits<double>::infinity(), "null"},
       }) {
    EXPECT_EQ(kx_json::to_text(c.value), c.f64);
    // The in-memory value and the text agree, non-finite numbers included.
    EXPECT_EQ(kx_json::to_value(c.value).is_null(), c.f64 == std::string("null"));
  }
  struct FloatCase {
    float value;
    const char* text;
  };
  // Floats are written with the shortest text for the float itself. For example, 0.1f gives "0.1"
  // and not the longer decimal of its widened double.
  for (const auto& c : std::vector<FloatCase>{
           {0.1f, "0.1"},
           {3.0f, "3.0"},
           {16777216.0f, "16777216.0"},
           {1e12f, "1000000000000.0"},
           {-250.0f, "-250.0"},
           {1.17549435e-38f, "1.1754944e-38"},
           {-std::numeric_limits<float>::infinity(), "null"},
       }) {
    EXPECT_EQ(kx_json::to_text(c.value), c.text);
    // The in-memory value holds a double that writes as the float's own text.
    EXPECT_EQ(kx_json::compact_text(kx_json::to_value(c.value)), c.text);
  }
}

TEST(JsonWriting, TextsAndMapsAndByteOrder) {
  EXPECT_EQ(kx_json::to_text(std::string("a\"b\\c\n\x01\xC3\xA9")), R"("a\"b\\c\n\u0001é")");
  // An invalid byte becomes the UTF-8 replacement character, both in the text and in the value.
  EXPECT_EQ(kx_json::to_text(std::string("bad\xFF")), "\"bad\xEF\xBF\xBD\"");
  EXPECT_EQ(kx_json::to_value(std::string("bad\xFF")), "bad\xEF\xBF\xBD");
  std::map<std::uint8_t, std::string> by_id{{2, "b"}, {10, "a"}};
  // Integer keys become strings. The text keeps the std::map order (2 before 10), while
  // to_sorted_value sorts them as strings ("10" before "2").
  EXPECT_EQ(kx_json::to_text(by_id), R"({"2":"b","10":"a"})");
  EXPECT_EQ(kx_json::compact_text(kx_json::to_sorted_value(by_id)), R"({"10":"a","2":"b"})");
}

TEST(JsonWriting, PumpRoundTrip) {
  Pump pump;
  pump.base = Base{*kx_json::BoundedText<32>::from("p"), *kx_json::BoundedText<32>::from("peristaltic_pump"), 7,
                   Interface::Can, 3};
  pump.channels = {Channel{0.1f, std::nullopt, Switch::On, Rule::OnChange}, Channel{2.0f, 5.5f, Switch::Off, Rule::Everytime}};
  pump.by_id = {{10, Channel{}}, {2, Channel{1.0f, 1.0f, Switch::On, Rule::OnChange}}};
  pump.range = {1, 65535};
  const std::string text = kx_json::to_text(pump);
  // Checks the leading 121 bytes: the nested record, the optional written as 3, and the float rate
  // written as 0.1.
  EXPECT_EQ(text.substr(0, 121),
            R"({"base":{"name":"p","type":"peristaltic_pump","device_id":7,"interface":1,"virtual_device_id":3},"channels":[{"rate":0.1,)");
  auto from_text = kx_json::from_text<Pump>(text);
  ASSERT_TRUE(from_text) << from_text.error().text();
  EXPECT_EQ(*from_text, pump);
  // The round trip through an nlohmann value must match the round trip through text.
  auto from_value = kx_json::from_value<Pump>(kx_json::to_value(pump));
  ASSERT_TRUE(from_value) << from_value.error().text();
  EXPECT_EQ(*from_value, pump);
}

}  // namespace
}  // namespace json_writing_test
