/*
 * Checks the stored text forms of times and JSON, and the kind each Value takes from its C++ type.
 * Times are written with a +00:00 offset and read back to the same instant. JSON is written
 * compact with sorted keys.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kx-core/kx-entity/value.h"

namespace value_test {
namespace {

using namespace std::chrono;
using kx_entity::Time;
using kx_entity::Value;

const Time kNoon = sys_days{year{2024} / 2 / 4} + hours{10} + minutes{20} + seconds{30};

// The fraction uses the fewest of 0, 3, 6 or 9 digits that hold it: 120ms gives .120, 1.5ms needs
// .001500, 1ns needs all nine, and with no fraction the dot is dropped.
TEST(StoredForms, TimesEndInTheOffsetWithTheFewestFractionDigits) {
  struct Case {
    nanoseconds fraction;
    const char* stored;
  };
  for (const Case& c : {
           Case{0ns, "2024-02-04T10:20:30+00:00"},
           Case{120ms, "2024-02-04T10:20:30.120+00:00"},
           Case{1us, "2024-02-04T10:20:30.000001+00:00"},
           Case{1'500'000ns, "2024-02-04T10:20:30.001500+00:00"},
           Case{1ns, "2024-02-04T10:20:30.000000001+00:00"},
           Case{999'999'999ns, "2024-02-04T10:20:30.999999999+00:00"},
       }) {
    EXPECT_EQ(kx_entity::stored_time_text(kNoon + c.fraction), c.stored);
    auto back = kx_entity::parse_stored_time(c.stored);
    ASSERT_TRUE(back.has_value()) << c.stored;
    EXPECT_EQ(*back, kNoon + c.fraction);
  }
}

// The space-separated form with no offset is read as UTC. Empty text, a word, 30 February and a
// time without seconds are all rejected.
TEST(StoredForms, TimesAreReadInAnyOffsetAndInSqlitesOwnForm) {
  struct Case {
    const char* text;
    Time expected;
  };
  for (const Case& c : {
           Case{"2024-02-04T12:20:30+02:00", kNoon},
           Case{"2024-02-04T10:20:30Z", kNoon},
           Case{"2024-02-04 10:20:30", kNoon},
           Case{"2024-02-04 10:20:30.250", kNoon + 250ms},
       }) {
    auto time = kx_entity::parse_stored_time(c.text);
    ASSERT_TRUE(time.has_value()) << c.text << ": " << time.error();
    EXPECT_EQ(*time, c.expected) << c.text;
  }
  for (const char* bad : {"", "yesterday", "2024-02-30T10:20:30Z", "2024-02-04T10:20"}) {
    EXPECT_FALSE(kx_entity::parse_stored_time(bad).has_value()) << bad;
  }
}

// Byte order puts digits before capitals and capitals before lower case, so "10" precedes "2" and
// "Z" precedes "z".
TEST(StoredForms, JsonIsCompactWithKeysInAscendingByteOrder) {
  const auto value = nlohmann::json::parse(R"({"b": 1, "a": {"z": [1, 2.5, "x"], "Z": null}, "10": true, "2": false})");
  EXPECT_EQ(kx_entity::stored_json_text(value), R"({"10":true,"2":false,"a":{"Z":null,"z":[1,2.5,"x"]},"b":1})");
}

TEST(Values, KindsFollowTheExactTypes) {
  EXPECT_EQ(Value(std::int32_t{1}).kind(), kx_entity::ColumnKind::Integer);
  EXPECT_EQ(Value(std::uint8_t{1}).kind(), kx_entity::ColumnKind::Byte);
  EXPECT_EQ(Value(std::int64_t{1}).kind(), kx_entity::ColumnKind::Long);
  EXPECT_EQ(Value("x").kind(), kx_entity::ColumnKind::Text);
  EXPECT_EQ(Value(true).kind(), kx_entity::ColumnKind::Flag);
  EXPECT_EQ(Value(kNoon).kind(), kx_entity::ColumnKind::Time);
  EXPECT_EQ(Value::json(nlohmann::json::array()).kind(), kx_entity::ColumnKind::Json);
  EXPECT_FALSE(Value::json(nullptr).is_null());  // a JSON null is a value, not SQL NULL

  // A null Value still carries its column kind, and equality compares the kind, so a null Text is
  // not equal to a null Integer.
  const Value null_text = Value::of(std::optional<std::string>{});
  EXPECT_TRUE(null_text.is_null());
  EXPECT_EQ(null_text.kind(), kx_entity::ColumnKind::Text);
  EXPECT_EQ(null_text, Value::null(kx_entity::ColumnKind::Text));
  EXPECT_NE(null_text, Value::null(kx_entity::ColumnKind::Integer));
}

}  // namespace
}  // namespace value_test
