/*
 * Checks reading and writing of PumpStart actions as JSON. Extra keys are ignored and `record` may
 * be left out, but a missing command object or commands list fails with a message naming the
 * field. An action that is written out reads back equal. It also checks that the Kestrix protocol
 * accepts only the value 0.
 */
#include "kx-core/common/action/commands_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace core_action_commands_json_test {
namespace {

using common::action::Action;
namespace commands = common::action::commands;

TEST(ActionCommandsJson, StartActionsReadAndMissingCommandsAreRefused) {
  struct Case {
    std::string text;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {R"({"device_id":3,"action":3,"record":true,"command":{"commands":[]},"extra":1})", ""},
      {R"({"device_id":3,"action":3,"command":{"commands":[null,null]}})", ""},
      {R"({"device_id":3,"action":3})", "missing field `command`"},
      {R"({"device_id":3,"action":3,"command":{}})", "missing field `commands`"},
  };
  for (const auto& c : cases) {
    const auto read = kx_json::from_value<Action<commands::PumpStart>>(nlohmann::json::parse(c.text));
    // An empty expected text stands for a successful read, so one comparison checks both outcomes.
    EXPECT_EQ(read ? std::string{} : read.error().text(), c.error) << c.text;
  }
}

TEST(ActionCommandsJson, WrittenStartActionsReadBack) {
  const Action<commands::PumpStart> action{4, 3, std::nullopt, commands::PumpStart::with_channels(2)};
  const auto value = common::action::to_json_value(action);
  // Keys come out in sorted order, and an unset record is written as null instead of being left
  // out.
  EXPECT_EQ(value.dump(), R"({"action":3,"command":{"commands":[null,null]},"device_id":4,"record":null})");
  const auto back = kx_json::from_value<Action<commands::PumpStart>>(value);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, action);
}

TEST(KestrixProtocolJson, OnlyZeroIsAProtocol) {
  EXPECT_EQ(kx_json::to_text(common::interface::KestrixProtocol::V1), "0");
  EXPECT_TRUE(kx_json::from_text<common::interface::KestrixProtocol>("0").has_value());
  const auto refused = kx_json::from_value<common::interface::KestrixProtocol>(nlohmann::json(1));
  ASSERT_FALSE(refused.has_value());
  // The error names the only value that is accepted.
  EXPECT_EQ(refused.error().text(), "invalid value: 1, expected 0");
}

}  // namespace
}  // namespace core_action_commands_json_test
