/*
 * Tests turning a pump start Command into the peristaltic or the syringe StartParams. Each case
 * checks which mode, direction and units numbers are accepted, which error kind is reported along
 * with the offending number, and that accepted fields are carried over. A small builder fixes the
 * rate value at 2.5 and adds a finite value only when finite units are given. A final test pins
 * the debug and display strings of the errors and enums.
 */
#include <gtest/gtest.h>

#include "kx-core/kx-protocol/device/pump.h"

namespace protocol_start_params_test {
namespace {

using kx_protocol::command::pump::start::Command;
namespace pump = kx_protocol::device::pump;

// The finite value 10 is set exactly when finite_units is given, so the two are always both
// present or both absent, matching the finite-parameter pairing.
Command start(std::uint8_t mode, std::uint8_t direction, std::uint8_t rate_units,
              std::optional<std::uint8_t> finite_units = std::nullopt) {
  return Command{mode, direction, rate_units, 2.5f,
                 finite_units ? std::optional<float>(10.0f) : std::nullopt, finite_units};
}

// Peristaltic mapping: direction 1 gives clockwise, direction 2 gives counter-clockwise, and 0 or
// 7 give stopped rather than an error. Mode 2, rate units 5 and finite units 7 are refused with
// their numbers. When several fields are bad, the mode is reported first, so mode 9 with units 9
// yields InvalidMode(9).
TEST(ProtocolStartParams, Peristaltic) {
  using pump::peristaltic::StartParams;
  using pump::peristaltic::StartParamsError;
  using pump::peristaltic::Status;
  using K = pump::peristaltic::StartParamsErrorKind;
  struct Case {
    const char* name;
    Command command;
    std::optional<Status> direction;  // when accepted
    std::optional<StartParamsError> error;
  };
  const Case cases[] = {
      {"clockwise", start(0, 1, 3), Status::Clockwise, {}},
      {"counter-clockwise", start(1, 2, 4, 6), Status::CounterClockwise, {}},
      {"direction 0 means stopped", start(0, 0, 0), Status::Stopped, {}},
      {"direction 7 means stopped", start(0, 7, 0), Status::Stopped, {}},
      {"mode 2", start(2, 1, 0), {}, StartParamsError{K::InvalidMode, 2}},
      {"rate units 5", start(0, 1, 5), {}, StartParamsError{K::InvalidRateUnits, 5}},
      {"finite units 7", start(1, 1, 0, 7), {}, StartParamsError{K::InvalidFiniteUnits, 7}},
      {"mode checked before units", start(9, 1, 9, 9), {}, StartParamsError{K::InvalidMode, 9}},
  };
  // Error cases end after the error compare. Accepted cases check that mode, rate units and rate
  // value pass through unchanged and that the finite fields keep their presence.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto params = StartParams::from_command(c.command);
    if (c.error) {
      EXPECT_EQ(params.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(params.has_value());
    EXPECT_EQ(params->direction, *c.direction);
    EXPECT_EQ(static_cast<std::uint8_t>(params->mode), c.command.mode);
    EXPECT_EQ(static_cast<std::uint8_t>(params->rate_units), c.command.rate_units);
    EXPECT_EQ(params->rate_value, 2.5f);
    EXPECT_EQ(params->finite_value, c.command.finite_value);
    EXPECT_EQ(params->finite_units.has_value(), c.command.finite_units.has_value());
  }
  // Finite units number 6 maps to Revolutions.
  EXPECT_EQ(StartParams::from_command(start(1, 1, 0, 6))->finite_units,
            pump::peristaltic::FiniteUnits::Revolutions);
}

// Syringe mapping differs from peristaltic: direction 1 gives infusing, direction 3 gives paused,
// and 7 is refused as InvalidStatus instead of meaning stopped. Rate units 4 and finite units 2
// are refused, while finite units 1 is accepted.
TEST(ProtocolStartParams, Syringe) {
  using pump::syringe::StartParams;
  using pump::syringe::StartParamsError;
  using pump::syringe::Status;
  using K = pump::syringe::StartParamsErrorKind;
  struct Case {
    const char* name;
    Command command;
    std::optional<Status> status;
    std::optional<StartParamsError> error;
  };
  const Case cases[] = {
      {"infusing", start(0, 1, 3), Status::Infusing, {}},
      {"paused", start(1, 3, 0, 1), Status::Paused, {}},
      {"direction 7", start(0, 7, 0), {}, StartParamsError{K::InvalidStatus, 7}},
      {"mode 2", start(2, 1, 0), {}, StartParamsError{K::InvalidMode, 2}},
      {"rate units 4", start(0, 1, 4), {}, StartParamsError{K::InvalidRateUnits, 4}},
      {"finite units 2", start(1, 1, 0, 2), {}, StartParamsError{K::InvalidFiniteUnits, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto params = StartParams::from_command(c.command);
    if (c.error) {
      EXPECT_EQ(params.error(), *c.error);
    } else {
      ASSERT_TRUE(params.has_value());
      EXPECT_EQ(params->status, *c.status);
    }
  }
}

// Debug forms print the kind name followed by its number in parentheses. Finite units are printed
// as Some(n), and a kind with no number prints its name alone.
TEST(ProtocolStartParams, TextsAndDebugForms) {
  using K = pump::peristaltic::StartParamsErrorKind;
  EXPECT_EQ(pump::peristaltic::to_debug_string({K::InvalidMode, 2}), "InvalidMode(2)");
  EXPECT_EQ(pump::peristaltic::to_debug_string({K::InvalidFiniteUnits, 7}), "InvalidFiniteUnits(Some(7))");
  EXPECT_EQ(pump::peristaltic::to_debug_string({K::InvalidFiniteParams, std::nullopt}), "InvalidFiniteParams");
  EXPECT_EQ(pump::syringe::to_debug_string({pump::syringe::StartParamsErrorKind::NotAllowedMode, 1}),
            "NotAllowedMode(1)");
  EXPECT_EQ(pump::to_string(pump::Mode::Finite), "finite");
  EXPECT_EQ(pump::peristaltic::to_string(pump::peristaltic::Status::CounterClockwise), "counter-clockwise");
  EXPECT_EQ(pump::syringe::to_string(pump::syringe::Status::Withdrawing), "withdrawing");
}

}  // namespace
}  // namespace protocol_start_params_test
