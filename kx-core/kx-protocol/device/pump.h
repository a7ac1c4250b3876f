#pragma once
// Typed pump values checked from the start command: modes, directions, units.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kx-core/kx-protocol/command/pump/start.h"

namespace kx_protocol::device::pump {

enum class Mode : std::uint8_t { Continuous = 0, Finite = 1 };
std::string_view debug_name(Mode mode);
std::string_view to_string(Mode mode);  // "continuous", "finite"

// A start command refused by one of a pump kind's checks (Kind, the kind's own enumeration), with
// the offending value; InvalidFiniteParams carries none.
template <class Kind>
struct StartParamsErrorOf {
  Kind kind = Kind::InvalidMode;
  std::optional<std::uint8_t> value;
  friend bool operator==(const StartParamsErrorOf&, const StartParamsErrorOf&) = default;
};

namespace peristaltic {

enum class Status : std::uint8_t { Stopped = 0, Clockwise = 1, CounterClockwise = 2 };
std::string_view debug_name(Status status);
std::string_view to_string(Status status);  // "stopped", "clockwise", "counter-clockwise"

enum class RateUnits : std::uint8_t { Rpm = 0, UlMin = 1, UlHr = 2, MlMin = 3, MlHr = 4 };
std::string_view debug_name(RateUnits units);

enum class FiniteUnits : std::uint8_t {
  Steps = 0,
  Seconds = 1,
  Minutes = 2,
  Degrees = 3,
  Ml = 4,
  Ul = 5,
  Revolutions = 6,
};
std::string_view debug_name(FiniteUnits units);

enum class StartParamsErrorKind : std::uint8_t {
  InvalidMode,
  InvalidStatus,
  InvalidDirection,
  InvalidFiniteUnits,
  InvalidRateUnits,
  NotAllowedRateUnits,
  NotAllowedFiniteUnits,
  InvalidFiniteParams,
};

using StartParamsError = StartParamsErrorOf<StartParamsErrorKind>;
// "InvalidMode(2)", "InvalidFiniteUnits(Some(7))", "InvalidFiniteParams"
std::string to_debug_string(const StartParamsError& error);

struct StartParams {
  Mode mode = Mode::Continuous;
  Status direction = Status::Stopped;
  RateUnits rate_units = RateUnits::Rpm;
  float rate_value = 0.0f;
  std::optional<float> finite_value;
  std::optional<FiniteUnits> finite_units;
  friend bool operator==(const StartParams&, const StartParams&) = default;

  // A direction other than 1 or 2 means stopped and is no error.
  static std::expected<StartParams, StartParamsError> from_command(
      const command::pump::start::Command& command);
};

}  // namespace peristaltic

namespace syringe {

enum class Status : std::uint8_t { Stopped = 0, Infusing = 1, Withdrawing = 2, Paused = 3 };
std::string_view debug_name(Status status);
std::string_view to_string(Status status);  // "stopped", "infusing", "withdrawing", "paused"

// The pump firmware gives the four rate unit codes their meaning; the hub passes them through.
enum class RateUnits : std::uint8_t { Code0 = 0, Code1 = 1, Code2 = 2, Code3 = 3 };

enum class FiniteUnits : std::uint8_t { Ul = 0, Ml = 1 };
std::string_view debug_name(FiniteUnits units);

enum class StartParamsErrorKind : std::uint8_t {
  InvalidMode,
  InvalidStatus,
  InvalidDirection,
  InvalidFiniteUnits,
  InvalidRateUnits,
  NotAllowedMode,
  NotAllowedRateUnits,
  NotAllowedFiniteUnits,
  InvalidFiniteParams,
};

using StartParamsError = StartParamsErrorOf<StartParamsErrorKind>;
std::string to_debug_string(const StartParamsError& error);

struct StartParams {
  Mode mode = Mode::Continuous;
  Status status = Status::Stopped;
  RateUnits rate_units = RateUnits::Code0;
  float rate_value = 0.0f;
  std::optional<float> finite_value;
  std::optional<FiniteUnits> finite_units;
  friend bool operator==(const StartParams&, const StartParams&) = default;

  static std::expected<StartParams, StartParamsError> from_command(
      const command::pump::start::Command& command);
};

}  // namespace syringe

}  // namespace kx_protocol::device::pump
