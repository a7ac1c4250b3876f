/*
 * Turns a raw pump start command into typed start parameters for peristaltic and syringe pumps,
 * and names their enum values for debug and plain text. Each kind's from_command checks the
 * command's codes against that kind's ranges and returns the first failure together with the
 * offending byte. checked_values then casts the fields, so it runs only after those checks. The
 * error formatters are templates over both kinds' error enumerations, which share their variant
 * names.
 */
#include "kx-core/kx-protocol/device/pump.h"

namespace kx_protocol::device::pump {

std::string_view debug_name(Mode mode) {
  // Any mode other than Finite is named Continuous.
  return mode == Mode::Finite ? "Finite" : "Continuous";
}
std::string_view to_string(Mode mode) { return mode == Mode::Finite ? "finite" : "continuous"; }

namespace {

template <class Kind>
std::string_view error_kind_name(Kind kind) {
  // The case labels use the names both kinds' enumerations share. Only the syringe kind has a
  // variant beyond them, NotAllowedMode, and it alone reaches default.
  switch (kind) {
    case Kind::InvalidMode: return "InvalidMode";
    case Kind::InvalidStatus: return "InvalidStatus";
    case Kind::InvalidDirection: return "InvalidDirection";
    case Kind::InvalidFiniteUnits: return "InvalidFiniteUnits";
    case Kind::InvalidRateUnits: return "InvalidRateUnits";
    case Kind::NotAllowedRateUnits: return "NotAllowedRateUnits";
    case Kind::NotAllowedFiniteUnits: return "NotAllowedFiniteUnits";
    case Kind::InvalidFiniteParams: return "InvalidFiniteParams";
    default: return "NotAllowedMode";  // the syringe pump's extra variant
  }
}

template <class Error>
std::string error_debug(const Error& error) {
  using Kind = decltype(error.kind);
  std::string out(error_kind_name(error.kind));
  // InvalidFiniteParams carries no value, so it prints as its bare name.
  if (error.kind == Kind::InvalidFiniteParams) return out;
  // Only InvalidFiniteUnits shows its value as an option: a value of 7 gives
  // "InvalidFiniteUnits(Some(7))", and no value gives "InvalidFiniteUnits(None)".
  const bool optional_payload = error.kind == Kind::InvalidFiniteUnits;
  out += '(';
  if (optional_payload && !error.value) {
    out += "None";
  } else {
    if (optional_payload) out += "Some(";
    // Other kinds print a missing value as 0; for example, InvalidMode with no value gives
    // "InvalidMode(0)".
    out += std::to_string(error.value.value_or(0));
    if (optional_payload) out += ')';
  }
  out += ')';
  return out;
}

// The values both pump kinds take over as they are once the command passed the kind's checks.
template <class Params>
Params checked_values(const command::pump::start::Command& command) {
  using FiniteUnits = typename decltype(Params::finite_units)::value_type;
  // Casts each code straight to its enumeration without checking it, so the caller's range checks
  // must come first. An absent finite unit stays absent.
  Params params;
  params.mode = static_cast<Mode>(command.mode);
  params.rate_units = static_cast<decltype(Params::rate_units)>(command.rate_units);
  params.rate_value = command.rate_value;
  params.finite_value = command.finite_value;
  if (command.finite_units) params.finite_units = static_cast<FiniteUnits>(*command.finite_units);
  return params;
}

}  // namespace

namespace peristaltic {

std::string_view debug_name(Status status) {
  switch (status) {
    case Status::Stopped: return "Stopped";
    case Status::Clockwise: return "Clockwise";
    case Status::CounterClockwise: return "CounterClockwise";
  }
  // This is reached only for a value outside the enumerators, which is then named after the first
  // one; the functions below do the same.
  return "Stopped";
}

std::string_view to_string(Status status) {
  switch (status) {
    case Status::Stopped: return "stopped";
    case Status::Clockwise: return "clockwise";
    case Status::CounterClockwise: return "counter-clockwise";
  }
  return "stopped";
}

std::string_view debug_name(RateUnits units) {
  switch (units) {
    case RateUnits::Rpm: return "Rpm";
    case RateUnits::UlMin: return "UlMin";
    case RateUnits::UlHr: return "UlHr";
    case RateUnits::MlMin: return "MlMin";
    case RateUnits::MlHr: return "MlHr";
  }
  return "Rpm";
}

std::string_view debug_name(FiniteUnits units) {
  switch (units) {
    case FiniteUnits::Steps: return "Steps";
    case FiniteUnits::Seconds: return "Seconds";
    case FiniteUnits::Minutes: return "Minutes";
    case FiniteUnits::Degrees: return "Degrees";
    case FiniteUnits::Ml: return "Ml";
    case FiniteUnits::Ul: return "Ul";
    case FiniteUnits::Revolutions: return "Revolutions";
  }
  return "Steps";
}

std::string to_debug_string(const StartParamsError& error) { return error_debug(error); }

std::expected<StartParams, StartParamsError> StartParams::from_command(
    const command::pump::start::Command& command) {
  using K = StartParamsErrorKind;
  // Checks run in a fixed order (mode 0 to 1, rate units 0 to 4, finite units 0 to 6) and the
  // first failure is returned, so mode 2 with rate units 9 gives InvalidMode(2) alone. An absent
  // finite unit passes.
  if (command.mode > 1) return std::unexpected(StartParamsError{K::InvalidMode, command.mode});
  if (command.rate_units >= 5)
    return std::unexpected(StartParamsError{K::InvalidRateUnits, command.rate_units});
  if (command.finite_units && *command.finite_units > 6)
    return std::unexpected(StartParamsError{K::InvalidFiniteUnits, *command.finite_units});
  auto params = checked_values<StartParams>(command);
  // The direction is mapped case by case rather than cast, so no unchecked code can become a
  // Status.
  params.direction = command.direction == 1   ? Status::Clockwise
                     : command.direction == 2 ? Status::CounterClockwise
                                              : Status::Stopped;
  return params;
}

}  // namespace peristaltic

namespace syringe {

std::string_view debug_name(Status status) {
  switch (status) {
    case Status::Stopped: return "Stopped";
    case Status::Infusing: return "Infusing";
    case Status::Withdrawing: return "Withdrawing";
    case Status::Paused: return "Paused";
  }
  return "Stopped";
}

std::string_view to_string(Status status) {
  switch (status) {
    case Status::Stopped: return "stopped";
    case Status::Infusing: return "infusing";
    case Status::Withdrawing: return "withdrawing";
    case Status::Paused: return "paused";
  }
  return "stopped";
}

// Any value other than Ml is named Ul.
std::string_view debug_name(FiniteUnits units) { return units == FiniteUnits::Ml ? "Ml" : "Ul"; }

std::string to_debug_string(const StartParamsError& error) { return error_debug(error); }

std::expected<StartParams, StartParamsError> StartParams::from_command(
    const command::pump::start::Command& command) {
  using K = StartParamsErrorKind;
  // The syringe ranges are mode 0 to 1, direction 0 to 3, rate units 0 to 3 and finite units 0 to
  // 1, checked in that order. A bad direction is reported as InvalidStatus, because the direction
  // becomes the status.
  if (command.mode > 1) return std::unexpected(StartParamsError{K::InvalidMode, command.mode});
  if (command.direction > 3)
    return std::unexpected(StartParamsError{K::InvalidStatus, command.direction});
  if (command.rate_units >= 4)
    return std::unexpected(StartParamsError{K::InvalidRateUnits, command.rate_units});
  if (command.finite_units && *command.finite_units > 1)
    return std::unexpected(StartParamsError{K::InvalidFiniteUnits, *command.finite_units});
  auto params = checked_values<StartParams>(command);
  // The check above keeps the direction within 0 to 3, exactly Stopped, Infusing, Withdrawing and
  // Paused, so a direct cast is enough.
  params.status = static_cast<Status>(command.direction);
  return params;
}

}  // namespace syringe

}  // namespace kx_protocol::device::pump
