/*
 * Checks that action_code_from_number and number_of convert both ways for each listed code. It
 * also checks that numbers in the gaps, such as 12, 65535 and 65537, give no code, and that SetRoc
 * stands apart at 65536.
 */
#include "kx-core/common/action/action.h"

#include <gtest/gtest.h>

namespace core_action_code_test {
namespace {

using common::action::ActionCode;

TEST(ActionCode, NumbersOfTheActions) {
  struct Case {
    std::uint64_t number;
    std::optional<ActionCode> expected;
  };
  const Case cases[] = {
      {0, ActionCode::SetConfig},      {1, ActionCode::SetSimParams},   {2, ActionCode::UpdateRecord},
      {3, ActionCode::Start},          {4, ActionCode::Stop},           {5, ActionCode::ChangeSpeed},
      {6, ActionCode::SetPosition},    {7, ActionCode::Tare},           {8, ActionCode::SetCalibration},
      {9, ActionCode::Initialize},     {10, ActionCode::SetPlunger},    {11, ActionCode::Zero},
      {12, std::nullopt},              {65535, std::nullopt},           {65536, ActionCode::SetRoc},
      {65537, std::nullopt},           {UINT64_MAX, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::action::action_code_from_number(c.number), c.expected) << c.number;
    // Only numbers that name a code are mapped back, so the nullopt cases test one direction only.
    if (c.expected) {
      EXPECT_EQ(common::action::number_of(*c.expected), c.number);
    }
  }
  EXPECT_EQ(common::action::debug_string(ActionCode::SetRoc), "SetRoc");
}

}  // namespace
}  // namespace core_action_code_test
