/*
 * Builds and reads the controller's nine-byte frames and turns motor requests into command lists
 * while tracking each motor's record. handle_message dispatches to start, change_speed or stop.
 * start and change_speed build both the list and the new records from a copy of motors, and commit
 * that copy only when checked accepts the list, so a rejected request leaves the records as they
 * were. stop emits commands without touching the records.
 */
#include "kx-firmware/hal-drivers/motor_control/tmc/tmcm6214.h"

#include <limits>

#include <fmt/format.h>

namespace hal_drivers::motor_control::tmc::tmcm6214 {

namespace {

std::uint8_t checksum_of(std::span<const std::uint8_t> eight) {
  std::uint8_t sum = 0;
  // The uint8 cast wraps the sum modulo 256: bytes 1, 5, 4, 0, 0, 0, 0, 200 sum to 210.
  for (std::uint8_t byte : eight) sum = static_cast<std::uint8_t>(sum + byte);
  return sum;
}

std::int32_t read_value(std::span<const std::uint8_t> bytes) {
  // Bytes 4 to 7, most significant first, are read as two's complement, so FF FF FF FF gives -1;
  // both callers check the size before indexing.
  const std::uint32_t raw = (std::uint32_t{bytes[4]} << 24) | (std::uint32_t{bytes[5]} << 16) |
                            (std::uint32_t{bytes[6]} << 8) | std::uint32_t{bytes[7]};
  return static_cast<std::int32_t>(raw);
}

Tmcm6214Command make(std::uint8_t command, std::uint8_t type, std::size_t motor, std::int32_t value) {
  return {kModuleAddress, command, type, static_cast<std::uint8_t>(motor), value};
}

std::int32_t negated(std::int32_t value) {
  // Negating INT32_MIN would overflow, so that one value maps to INT32_MAX instead.
  return value == std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::max() : -value;
}

std::expected<CommandList, Error> checked(CommandList list) {
  // Rejects lists over 24 commands. With six motors, start produces at most 18 commands, and
  // change_speed and stop at most 6 each.
  if (list.size() > kCommandListCapacity) return std::unexpected(Error::CommandGroupCreation);
  return list;
}

}  // namespace

std::array<std::uint8_t, kFrameSize> to_bytes(const Tmcm6214Command& c) {
  // Shifting the unsigned copy puts a negative value's two's complement bytes into the frame, e.g.
  // -1 as FF FF FF FF.
  const auto raw = static_cast<std::uint32_t>(c.value);
  std::array<std::uint8_t, kFrameSize> out{
      c.address,
      c.command,
      c.type,
      c.motor,
      static_cast<std::uint8_t>(raw >> 24),
      static_cast<std::uint8_t>(raw >> 16),
      static_cast<std::uint8_t>(raw >> 8),
      static_cast<std::uint8_t>(raw),
      0};
  out[8] = checksum_of(std::span(out).first(8));
  return out;
}

std::expected<Tmcm6214Command, Error> command_from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kFrameSize) return std::unexpected(Error::BadCommand);
  return Tmcm6214Command{bytes[0], bytes[1], bytes[2], bytes[3], read_value(bytes)};
}

std::string debug_text(const Tmcm6214Command& c) {
  return fmt::format("Tmcm6214Command {{ address: {}, command: {}, type: {}, motor: {}, value: {} }}", c.address,
                     c.command, c.type, c.motor, c.value);
}

std::expected<Tmcm6214Response, Error> response_from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kFrameSize) return std::unexpected(Error::BadCommand);
  // Only the first eight bytes are summed, and the sum is compared with the ninth.
  if (checksum_of(bytes.first(8)) != bytes[8]) return std::unexpected(Error::Checksum);
  return Tmcm6214Response{bytes[0], bytes[1], bytes[2], bytes[3], read_value(bytes), bytes[8]};
}

std::int32_t to_pps(const Speed& speed) {
  if (const auto* rpm = std::get_if<Rpm>(&speed)) return rpm_to_pps(rpm->value);
  return std::get<Pps>(speed);
}

std::array<Motor, kMotorCount> TMCM6214::initial_motors() {
  std::array<Motor, kMotorCount> motors{};
  // Each record's id equals its array index, 0 to 5.
  for (std::size_t i = 0; i < kMotorCount; ++i) motors[i].id = static_cast<std::uint8_t>(i);
  return motors;
}

std::expected<CommandList, Error> TMCM6214::handle_message(const MotorMessage& message) {
  return std::visit(
      [this](const auto& m) -> std::expected<CommandList, Error> {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, MotorMessage::Start>) return start(m.params);
        else if constexpr (std::is_same_v<M, MotorMessage::ChangeSpeed>) return change_speed(m.speeds);
        else return stop(m.motors);
      },
      message.value);
}

std::expected<CommandList, Error> TMCM6214::start(const PerMotor& params) {
  CommandList list;
  // Positions are reset and finite speeds set on every motor before any of them starts moving.
  for (std::size_t i = 0; i < kMotorCount; ++i) {
    if (!params[i]) continue;
    if (params[i]->reset_position) list.push_back(make(instruction::SAP, axis::ActualPosition, i, 0));
    // Only finite moves get the positioning speed limit; continuous rotation carries its speed in
    // the ROR or ROL value instead.
    if (params[i]->finite) list.push_back(make(instruction::SAP, axis::MaxPositioningSpeed, i, to_pps(params[i]->speed)));
  }
  std::array<Motor, kMotorCount> updated = motors;
  for (std::size_t i = 0; i < kMotorCount; ++i) {
    if (!params[i]) continue;
    const StartParams& p = *params[i];
    Motor& motor = updated[i];
    const std::int32_t pps = to_pps(p.speed);
    motor.dirty = true;
    motor.direction = p.direction;
    motor.pps = pps;
    motor.mode = p.finite;
    if (p.finite) {
      // Direction 2 reverses the relative move: a target of 1000 becomes MVP -1000.
      const std::int32_t distance = p.direction == 2 ? negated(p.target) : p.target;
      motor.target_position = distance;
      list.push_back(make(instruction::MVP, kMvpRelative, i, distance));
    } else if (p.direction == 1) {
      list.push_back(make(instruction::ROR, 0, i, pps));
    } else if (p.direction == 2) {
      list.push_back(make(instruction::ROL, 0, i, pps));
    }
  }
  auto result = checked(std::move(list));
  // The records change only when the list is accepted.
  if (result) motors = updated;
  return result;
}

std::expected<CommandList, Error> TMCM6214::change_speed(const SpeedPerMotor& speeds) {
  CommandList list;
  std::array<Motor, kMotorCount> updated = motors;
  for (std::size_t i = 0; i < kMotorCount; ++i) {
    if (!speeds[i]) continue;
    Motor& motor = updated[i];
    // Each listed motor's command follows its recorded mode and direction. A motor recorded as
    // direction 0 and not finite gets the new pps in its record but no command.
    motor.pps = to_pps(*speeds[i]);
    // A running finite move keeps going; only its speed limit changes.
    if (motor.mode) {
      list.push_back(make(instruction::SAP, axis::MaxPositioningSpeed, i, motor.pps));
    } else if (motor.direction == 1) {
      list.push_back(make(instruction::ROR, 0, i, motor.pps));
    } else if (motor.direction == 2) {
      list.push_back(make(instruction::ROL, 0, i, motor.pps));
    }
  }
  auto result = checked(std::move(list));
  if (result) motors = updated;
  return result;
}

std::expected<CommandList, Error> TMCM6214::stop(const StopPerMotor& motors_to_stop) {
  CommandList list;
  // The records fall to stopped through the position poll.
  for (std::size_t i = 0; i < kMotorCount; ++i) {
    // One MST per flagged motor, in index order.
    if (motors_to_stop[i]) list.push_back(make(instruction::MST, 0, i, 0));
  }
  return checked(std::move(list));
}

std::string debug_text(const TMCM6214& controller) {
  std::string out = "TMCM6214 { motors: [";
  for (std::size_t i = 0; i < kMotorCount; ++i) {
    if (i != 0) out += ", ";
    out += tmc::debug_text(controller.motors[i]);
  }
  return out + "] }";
}

}  // namespace hal_drivers::motor_control::tmc::tmcm6214
