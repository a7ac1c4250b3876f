#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "kx-firmware/hal-drivers/motor_control/tmc/error.h"

namespace hal_drivers::motor_control::tmc {

// Motor geometry of the pump heads.
inline constexpr std::int32_t kFullStepsPerRevolution = 200;
inline constexpr std::int32_t kMicrostepsPerFullStep = 256;
inline constexpr std::int32_t kMicrostepsPerRevolution = kFullStepsPerRevolution * kMicrostepsPerFullStep;

enum class MotorIndex : std::uint8_t { One = 0, Two = 1, Three = 2, Four = 3, Five = 4, Six = 5 };
inline constexpr std::size_t kMotorCount = 6;

// Numbers 0 to 5; anything above fails with MotorIndex.
std::expected<MotorIndex, Error> motor_index_from(std::uint8_t number);

// What the hub knows of one motor.
struct Motor {
  std::uint8_t id = 0;
  std::int32_t position = 0;           // last polled actual position, microsteps
  std::int32_t last_position = 0;      // the poll before, with the time of its reply (0 when none)
  std::uint64_t last_position_ms = 0;
  std::int32_t target_position = 0;    // signed distance of the last finite move, microsteps
  std::int32_t pps = 0;                // commanded speed, microsteps per second; 0 when stopped
  std::uint8_t direction = 0;          // 0 stopped, 1 clockwise, 2 counter-clockwise
  bool mode = false;                   // true for a finite (position) move
  bool dirty = false;                  // changed by a command since the last position poll answer

  friend bool operator==(const Motor&, const Motor&) = default;
};

std::string debug_text(const Motor& motor);

// Microsteps per second of a speed in revolutions per minute, truncated toward zero; NaN gives 0
// and speeds beyond the controller's 32-bit range saturate.
std::int32_t rpm_to_pps(float rpm);
// Revolutions per minute of a speed in microsteps per second.
float pps_to_rpm(std::int32_t pps);

}  // namespace hal_drivers::motor_control::tmc
