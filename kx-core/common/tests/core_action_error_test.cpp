/*
 * Checks the display and debug texts of action and device errors. Invalid Action quotes its text,
 * escaping quotes, backslashes, newlines, tabs and other control bytes, while non-ASCII bytes are
 * left as they are. The wrong-kind errors display only the kind's name. The device errors show
 * their detail in the debug text, and InvalidVirtualDeviceId leaves its number out of the display.
 */
#include "kx-core/common/action/error.h"
#include "kx-core/common/device/error.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace core_action_error_test {
namespace {

TEST(ActionError, DisplayTexts) {
  using namespace common::action::error;
  struct Case {
    Error error;
    std::string display;
  };
  const Case cases[] = {
      {invalid_action("bad"), "Invalid Action: \"bad\""},
      {invalid_action("Object {\"a\": 1}\n\\"), "Invalid Action: \"Object {\\\"a\\\": 1}\\n\\\\\""},
      {invalid_action(std::string{"\x01\t", 2}), "Invalid Action: \"\\u{1}\\t\""},
      {invalid_action("d\xc3\xa9j\xc3\xa0"), "Invalid Action: \"d\xc3\xa9j\xc3\xa0\""},
      {Error{WrongPump{PumpKind::Peristaltic}}, "Peristaltic"},
      {Error{WrongPump{PumpKind::Syringe}}, "Syringe"},
      {Error{WrongValve{ValveKind::Rotary}}, "Rotary"},
      {Error{WrongValve{ValveKind::Pinch}}, "Pinch"},
      {Error{WrongValve{ValveKind::Solenoid}}, "Solenoid"},
      {Error{Transparent{}}, "transparent"},
      {Error{WrongRotaryOrPinchValve{RotaryOrPinchKind::Rotary}}, "Rotary"},
      {Error{WrongRotaryOrPinchValve{RotaryOrPinchKind::Pinch}}, "Pinch"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt::format("{}", c.error), c.display);
  // The debug text names the variant around the kind, which the display text leaves out.
  EXPECT_EQ(debug_string(Error{WrongValve{ValveKind::Pinch}}), "Valve(Pinch)");
}

TEST(DeviceError, DisplayAndDebugTexts) {
  using namespace common::device::error;
  struct Case {
    Error error;
    std::string display;
    std::string debug;
  };
  const Case cases[] = {
      {Error{AdditionError{}}, "Addition Error", "AdditionError"},
      {Error{InvalidType{}}, "Invalid Type", "InvalidType"},
      {Error{InvalidIndex{7}}, "Invalid Index: 7", "InvalidIndex(7)"},
      {Error{InvalidConfig{}}, "Invalid Config", "InvalidConfig"},
      {Error{InvalidVirtualDeviceId{12}}, "Invalid Virtual Device Id", "InvalidVirtualDeviceId(12)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.error), c.display);
    EXPECT_EQ(debug_string(c.error), c.debug);
  }
}

}  // namespace
}  // namespace core_action_error_test
