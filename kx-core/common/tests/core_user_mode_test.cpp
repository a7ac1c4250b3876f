/*
 * Checks the text, JSON and formatting forms of UserId and Mode. A user id is either the lab,
 * written "L", or a user number in plain decimal. A mode is one of the lower-case words lab and
 * sim, and parsing refuses any other spelling with a fixed error. The cases also pin down UserId
 * equality, hashing and default value, and that both types are always written to JSON as strings.
 */
#include "kx-core/common/types/mode.h"
#include "kx-core/common/types/user.h"
#include "kx-core/common/types/user_json.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <unordered_set>

namespace core_user_mode_test {
namespace {

using common::types::user::UserId;
using common::types::user::error::Error;
using common::types::mode::Mode;

struct UserTextCase {
  std::string text;
  std::optional<UserId> expected;  // nullopt: refused
};

TEST(UserIdText, ParsesOnlyTheLabLetterAndPlainDecimalNumbers) {
  // A single leading + and leading zeros are accepted, and so is the full 64-bit range up to
  // 18446744073709551615; one more overflows and is refused. Any minus sign fails, even "-0", as
  // do decimals, hex, spaces, a second +, and a lower-case l.
  const UserTextCase cases[] = {
      {"L", UserId::lab()},
      {"l", std::nullopt},
      {"lab", std::nullopt},
      {" L", std::nullopt},
      {"LL", std::nullopt},
      {"0", UserId::user(0)},
      {"+7", UserId::user(7)},
      {"007", UserId::user(7)},
      {"42", UserId::user(42)},
      {"18446744073709551615", UserId::user(18446744073709551615ULL)},
      {"18446744073709551616", std::nullopt},
      {"-7", std::nullopt},
      {"-0", std::nullopt},
      {"7.0", std::nullopt},
      {"0x10", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++7", std::nullopt},
      {"7 ", std::nullopt},
      {" 7", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = common::types::user::parse_user_id(c.text);
    if (c.expected) {
      ASSERT_TRUE(parsed.has_value()) << "text: '" << c.text << "'";
      EXPECT_EQ(*parsed, *c.expected) << "text: '" << c.text << "'";
    } else {
      ASSERT_FALSE(parsed.has_value()) << "text: '" << c.text << "'";
      EXPECT_EQ(parsed.error(), Error::InvalidUserId);
    }
  }
}

TEST(UserIdText, MissingOptionalTextIsRefused) {
  // A missing text is an error rather than a default to the lab id.
  EXPECT_EQ(common::types::user::parse_optional_user_id(std::optional<std::string_view>{}).error(),
            Error::InvalidUserId);
  EXPECT_EQ(*common::types::user::parse_optional_user_id(std::optional<std::string_view>{"L"}), UserId::lab());
}

TEST(UserIdText, FormsAndEquality) {
  EXPECT_EQ(common::types::user::to_string(UserId::lab()), "L");
  EXPECT_EQ(common::types::user::to_string(UserId::user(42)), "42");
  EXPECT_EQ(fmt::format("{}", UserId::user(0)), "0");
  EXPECT_EQ(common::types::user::debug_string(UserId::lab()), "Lab");
  EXPECT_EQ(common::types::user::debug_string(UserId::user(42)), "User(42)");
  EXPECT_EQ(fmt::format("{}", Error::InvalidUserId), "InvalidUserId");

  // The lab id differs from user 0, yet a default-constructed UserId equals the lab id.
  EXPECT_NE(UserId::lab(), UserId::user(0));
  EXPECT_EQ(UserId{}, UserId::lab());
  // UserId works as an unordered_set key; the repeated user 0 collapses, leaving 3 owners.
  const std::unordered_set<UserId> owners{UserId::lab(), UserId::user(0), UserId::user(1), UserId::user(0)};
  EXPECT_EQ(owners.size(), 3u);
}

TEST(UserIdJson, ConversionFromAJsonValue) {
  struct Case {
    nlohmann::json value;
    std::optional<UserId> expected;
  };
  // A float is refused even when whole, as 42.0 shows, while a signed integer that is not negative
  // is accepted like an unsigned one.
  const Case cases[] = {
      {nlohmann::json::parse("42"), UserId::user(42)},
      {nlohmann::json::parse("\"42\""), UserId::user(42)},
      {nlohmann::json::parse("\"L\""), UserId::lab()},
      {nlohmann::json(5), UserId::user(5)},  // a signed integer that is not negative
      {nlohmann::json::parse("-1"), std::nullopt},
      {nlohmann::json::parse("\"-7\""), std::nullopt},
      {nlohmann::json::parse("4.2"), std::nullopt},
      {nlohmann::json::parse("42.0"), std::nullopt},
      {nlohmann::json::parse("true"), std::nullopt},
      {nlohmann::json::parse("null"), std::nullopt},
      {nlohmann::json::parse("[42]"), std::nullopt},
      {nlohmann::json::parse("{}"), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = common::types::user::user_id_from_json(c.value);
    if (c.expected) {
      ASSERT_TRUE(read.has_value()) << c.value.dump();
      EXPECT_EQ(*read, *c.expected) << c.value.dump();
    } else {
      EXPECT_FALSE(read.has_value()) << c.value.dump();
    }
  }
}

TEST(UserIdJson, IsAlwaysWrittenAsAString) {
  // to_sorted_value and to_value both give a JSON string, for a numeric user and for the lab
  // alike.
  EXPECT_EQ(kx_json::to_sorted_value(UserId::user(42)).dump(), "\"42\"");
  EXPECT_EQ(kx_json::to_value(UserId::lab()).dump(), "\"L\"");
}

TEST(ModeText, OnlyTheTwoLowerCaseWords) {
  struct Case {
    std::string text;
    std::optional<Mode> expected;
  };
  const Case cases[] = {
      {"lab", Mode::Lab}, {"sim", Mode::Sim},    {"Lab", std::nullopt}, {"SIM", std::nullopt},
      {"", std::nullopt}, {" sim", std::nullopt}, {"sim ", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = common::types::mode::parse_mode(c.text);
    if (c.expected) {
      ASSERT_TRUE(parsed.has_value()) << c.text;
      EXPECT_EQ(*parsed, *c.expected);
      // to_string returns exactly the parsed text, so parsing and printing round-trip.
      EXPECT_EQ(common::types::mode::to_string(*parsed), c.text);
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      EXPECT_EQ(fmt::format("{}", parsed.error()), "InvalidMode");
    }
  }
  // An absent mode text fails rather than falling back to a default.
  EXPECT_FALSE(common::types::mode::parse_optional_mode(std::optional<std::string_view>{}).has_value());
  // Sim's underlying value is 1, yet the JSON form is the word, not the number.
  EXPECT_EQ(static_cast<int>(Mode::Sim), 1);
  EXPECT_EQ(kx_json::to_value(Mode::Sim).dump(), "\"sim\"");
}

}  // namespace
}  // namespace core_user_mode_test
