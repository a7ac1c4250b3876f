#pragma once

// The six-motor pump board driver: towards the hub a six-channel peristaltic pump; towards its
// stepper controller configuration at boot, motion commands on request and a cyclic position poll.

#include <array>
#include <optional>
#include <string>

#include "kx-firmware/hal-drivers/interface/device/uart_device.h"
#include "kx-firmware/hal-drivers/motor_control/tmc/tmcm6214.h"
#include "kx-firmware/hal-drivers/pump/peristaltic/wkx/wkx.h"

namespace hal_drivers::interface::device::uart::wk6 {

inline constexpr std::size_t kChannels = motor_control::tmc::kMotorCount;
// Every controller command is answered with one 9-byte reply within this time.
inline constexpr std::uint64_t kReplyTimeoutMs = 50;
// The poll pauses this long after motor 0 and this short between the others.
inline constexpr std::uint64_t kCyclePauseMs = 200;
inline constexpr std::uint64_t kMotorPauseMs = 10;

// Motor turns per minute of a hub rate (unit codes 0 rpm, 1 µL/min, 2 µL/h, 3 mL/min, 4 mL/h);
// none for another unit.
std::optional<float> rate_to_rpm(std::uint8_t rate_units, float rate, float rev_per_ml);

// Microsteps of a finite run (unit codes 0 steps, 1 s, 2 min, 3 degrees, 4 mL, 5 µL,
// 6 revolutions), at 200 full steps per revolution; negative amounts give 0 and runs too long
// for the controller saturate. None for another unit.
std::optional<std::int32_t> amount_to_microsteps(std::uint8_t finite_units, float amount, float rpm,
                                                 float rev_per_ml);

// The message that carries one controller command and waits for its reply.
UartTransmitMessage controller_message(const motor_control::tmc::tmcm6214::Tmcm6214Command& command);

class Device final : public device::UartDevice {
 public:
  struct PingPointer {
    std::uint8_t motor = 0;     // the next motor to poll
    std::uint64_t last_ms = 0;  // when the last poll was queued
  };

  motor_control::tmc::tmcm6214::TMCM6214 tmcm6214;
  std::array<pump::peristaltic::wkx::Wkx, kChannels> wkx{};
  PingPointer ping_pointer;

  std::string debug_text() const override;
  std::expected<MessageGroup, Error> handle_command(UartDeviceObj& object, const Data& frame,
                                                    ParsedFrame& parsed) override;
  std::expected<std::optional<MessageGroup>, Error> boot(std::uint64_t now_ms) override;
  std::expected<std::optional<std::vector<UartTransmitMessage>>, Error> generate_low_priority_messages(
      std::uint64_t now_ms) override;
  std::expected<void, Error> update(std::deque<UartTransmitMessage>& completed) override;
  std::expected<std::optional<MessageGroup>, Error> handle_estop() override;
  std::expected<Data, Error> to_status_data(std::uint8_t node_id, std::uint64_t now_ms) const override;
  std::expected<Data, Error> to_set_config_data(const UartDeviceObj& object) const override;
  types::Type as_type() const override { return types::Type::Wk6; }
  std::expected<void, Error> update_from_config_json(std::optional<nlohmann::ordered_json> config) override;
  std::optional<nlohmann::ordered_json> to_config_json() const override;

 private:
  std::expected<MessageGroup, Error> run(const motor_control::tmc::tmcm6214::MotorMessage& message);
  std::expected<MessageGroup, Error> start(const Data& frame, const ParsedFrame& parsed);
  std::expected<MessageGroup, Error> stop(const Data& frame, const ParsedFrame& parsed);
  std::expected<MessageGroup, Error> change_speed(const Data& frame, const ParsedFrame& parsed);
  std::expected<void, Error> apply_set_config(UartDeviceObj& object, const Data& frame, ParsedFrame& parsed);
};

}  // namespace hal_drivers::interface::device::uart::wk6
