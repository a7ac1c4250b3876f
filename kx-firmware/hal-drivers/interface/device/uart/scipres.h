#pragma once

// The pressure monitor driver: parses the monitor's measurement lines, keeps the newest reading
// and reports it as a three-channel pressure transducer in psi. It sends nothing to the monitor.

#include <string>

#include "kx-firmware/hal-drivers/interface/device/uart/fresh_reading.h"
#include "kx-firmware/hal-drivers/interface/device/uart_device.h"
#include "kx-firmware/hal-drivers/pressure/transducer/scilog/parser.h"

namespace hal_drivers::interface::device::uart::scipres {

inline constexpr std::uint64_t kFreshnessMs = 2000;
// Unit code of psi in the hub's pressure status.
inline constexpr std::uint8_t kPsiUnitCode = 1;

class Device final : public device::UartDevice {
 public:
  FreshReading<pressure::transducer::scilog::Response, kFreshnessMs> reading;
  pressure::transducer::scilog::Parser parser;

  std::string debug_text() const override;
  std::expected<MessageGroup, Error> handle_command(UartDeviceObj& object, const Data& frame,
                                                    ParsedFrame& parsed) override;
  std::expected<void, Error> update(std::deque<UartTransmitMessage>& completed) override;
  std::expected<Data, Error> to_status_data(std::uint8_t node_id, std::uint64_t now_ms) const override;
  std::expected<Data, Error> to_set_config_data(const UartDeviceObj& object) const override;
  types::Type as_type() const override { return types::Type::SciPres; }
};

}  // namespace hal_drivers::interface::device::uart::scipres
