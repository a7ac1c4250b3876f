#pragma once

// The TMCM-6214 six-axis stepper controller: its 9-byte command and reply frames, and the
// translation of start, speed-change and stop requests into ordered command lists.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kx-firmware/hal-drivers/motor_control/tmc/error.h"
#include "kx-firmware/hal-drivers/motor_control/tmc/motor.h"

namespace hal_drivers::motor_control::tmc::tmcm6214 {

inline constexpr std::size_t kFrameSize = 9;
inline constexpr std::uint8_t kModuleAddress = 1;
inline constexpr std::size_t kCommandListCapacity = 24;

// Command numbers of the controller's binary command set.
namespace instruction {
inline constexpr std::uint8_t ROR = 1;  // rotate right
inline constexpr std::uint8_t ROL = 2;  // rotate left
inline constexpr std::uint8_t MST = 3;  // motor stop
inline constexpr std::uint8_t MVP = 4;  // move to position
inline constexpr std::uint8_t SAP = 5;  // set axis parameter
inline constexpr std::uint8_t GAP = 6;  // get axis parameter
}  // namespace instruction

// Axis parameters the hub writes or reads.
namespace axis {
inline constexpr std::uint8_t ActualPosition = 1;
inline constexpr std::uint8_t MaxPositioningSpeed = 4;
}  // namespace axis

inline constexpr std::uint8_t kMvpRelative = 1;

struct Tmcm6214Command {
  std::uint8_t address = kModuleAddress;
  std::uint8_t command = 0;
  std::uint8_t type = 0;
  std::uint8_t motor = 0;
  std::int32_t value = 0;

  friend bool operator==(const Tmcm6214Command&, const Tmcm6214Command&) = default;
};

// Address, command, type, motor, value most significant byte first, then the sum of the eight.
std::array<std::uint8_t, kFrameSize> to_bytes(const Tmcm6214Command& command);
// Exactly nine bytes, else BadCommand; the checksum is not verified.
std::expected<Tmcm6214Command, Error> command_from_bytes(std::span<const std::uint8_t> bytes);
std::string debug_text(const Tmcm6214Command& command);

struct Tmcm6214Response {
  std::uint8_t reply_address = 0;
  std::uint8_t module_address = 0;
  std::uint8_t status = 0;
  std::uint8_t command = 0;
  std::int32_t value = 0;
  std::uint8_t checksum = 0;

  friend bool operator==(const Tmcm6214Response&, const Tmcm6214Response&) = default;
};

// Nine bytes (else BadCommand) whose last is the sum of the first eight (else Checksum).
std::expected<Tmcm6214Response, Error> response_from_bytes(std::span<const std::uint8_t> bytes);

// A speed as revolutions per minute or as microsteps per second.
struct Rpm {
  float value = 0;
};
using Pps = std::int32_t;
using Speed = std::variant<Rpm, Pps>;
std::int32_t to_pps(const Speed& speed);

struct StartParams {
  Speed speed = Pps{0};
  bool finite = false;
  bool reset_position = false;
  std::uint8_t direction = 0;  // 0, 1 clockwise, 2 counter-clockwise
  std::int32_t target = 0;     // microsteps, finite runs only
};

using PerMotor = std::array<std::optional<StartParams>, kMotorCount>;
using SpeedPerMotor = std::array<std::optional<Speed>, kMotorCount>;
using StopPerMotor = std::array<bool, kMotorCount>;

struct MotorMessage {
  struct Start {
    PerMotor params;
  };
  struct ChangeSpeed {
    SpeedPerMotor speeds;
  };
  struct Stop {
    StopPerMotor motors;
  };
  std::variant<Start, ChangeSpeed, Stop> value;
};

using CommandList = std::vector<Tmcm6214Command>;

struct TMCM6214 {
  std::array<Motor, kMotorCount> motors = initial_motors();

  static std::array<Motor, kMotorCount> initial_motors();

  std::expected<CommandList, Error> handle_message(const MotorMessage& message);
  std::expected<CommandList, Error> start(const PerMotor& params);
  std::expected<CommandList, Error> change_speed(const SpeedPerMotor& speeds);
  std::expected<CommandList, Error> stop(const StopPerMotor& motors_to_stop);
};

std::string debug_text(const TMCM6214& controller);

}  // namespace hal_drivers::motor_control::tmc::tmcm6214
