#pragma once

// The balance driver: parses whatever weighing lines the balance prints, keeps the newest reading
// and reports it as a one-channel balance; tare and zero become one-letter line commands.

#include <string>

#include "kx-firmware/hal-drivers/balance/ohaus/parser.h"
#include "kx-firmware/hal-drivers/interface/device/uart/fresh_reading.h"
#include "kx-firmware/hal-drivers/interface/device/uart_device.h"

namespace hal_drivers::interface::device::uart::ohaus {

inline constexpr std::uint64_t kFreshnessMs = 2000;

class Device final : public device::UartDevice {
 public:
  FreshReading<balance::ohaus::Response, kFreshnessMs> reading;
  balance::ohaus::Parser parser;

  std::string debug_text() const override;
  std::expected<MessageGroup, Error> handle_command(UartDeviceObj& object, const Data& frame,
                                                    ParsedFrame& parsed) override;
  std::expected<void, Error> update(std::deque<UartTransmitMessage>& completed) override;
  std::expected<Data, Error> to_status_data(std::uint8_t node_id, std::uint64_t now_ms) const override;
  std::expected<Data, Error> to_set_config_data(const UartDeviceObj& object) const override;
  types::Type as_type() const override { return types::Type::Ohaus; }
};

}  // namespace hal_drivers::interface::device::uart::ohaus
