/*
 * Validates motor numbers, converts speeds between revolutions per minute and microsteps per
 * second, and renders a motor record as log text.
 */
#include "kx-firmware/hal-drivers/motor_control/tmc/motor.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace hal_drivers::motor_control::tmc {

std::expected<MotorIndex, Error> motor_index_from(std::uint8_t number) {
  if (number >= kMotorCount) return std::unexpected(Error::MotorIndex);
  return static_cast<MotorIndex>(number);
}

std::int32_t rpm_to_pps(float rpm) {
  // The product is taken in double, so the float speed times 51200 microsteps per revolution is
  // not rounded to float: 60 rpm gives 51200 pps, and 1 rpm gives 853.33, truncated to 853.
  const double pps = std::trunc(static_cast<double>(rpm) * kMicrostepsPerRevolution / 60.0);
  // NaN fails every comparison below, so it is caught first; an infinite speed saturates through
  // the bound checks.
  if (std::isnan(pps)) return 0;
  if (pps >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (pps <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(pps);
}

// Divides by 256 and then by 200 in float. 51200 pps gives 60 rpm, while 853 pps gives about
// 0.9996, so a round trip from rpm need not return the starting value.
float pps_to_rpm(std::int32_t pps) {
  return static_cast<float>(pps) / static_cast<float>(kMicrostepsPerFullStep) /
         static_cast<float>(kFullStepsPerRevolution) * 60.0F;
}

std::string debug_text(const Motor& m) {
  return fmt::format(
      "Motor {{ id: {}, position: {}, last_position: ({}, {}), target_position: {}, pps: {}, direction: {}, "
      "mode: {}, dirty: {} }}",
      m.id, m.position, m.last_position, m.last_position_ms, m.target_position, m.pps, m.direction, m.mode, m.dirty);
}

}  // namespace hal_drivers::motor_control::tmc
