/*
 * Drives the pressure monitor: received lines go through the parser into a time-stamped reading,
 * and status requests report it as three psi channels only while it is fresh. Every hub command
 * other than set-config gets an empty group, so nothing is ever queued for the monitor.
 */
#include "kx-firmware/hal-drivers/interface/device/uart/scipres.h"

#include <fmt/format.h>

#include "kx-core/kx-protocol/command/ids.h"
#include "kx-core/kx-protocol/command/sensor/reading.h"
#include "kx-firmware/hal-drivers/interface/device/uart/frame_payload.h"
#include "kx-firmware/hal-drivers/interface/device/uart/line_updates.h"

namespace hal_drivers::interface::device::uart::scipres {

namespace id = kx_protocol::command::id;
namespace status = kx_protocol::command::pressure::transducer::status;

std::string Device::debug_text() const {
  const std::string shown =
      reading.reading ? "Some(" + pressure::transducer::scilog::debug_text(*reading.reading) + ")" : "None";
  const std::string at = reading.last_reading ? fmt::format("Some({})", *reading.last_reading) : "None";
  return fmt::format("Device {{ reading: FreshReading {{ last_reading: {}, reading: {} }}, parser: Parser {{ rx_buffer: {:?} }} }}",
                     at, shown, parser.rx_buffer());
}

std::expected<MessageGroup, Error> Device::handle_command(UartDeviceObj& object, const Data& frame,
                                                          ParsedFrame& parsed) {
  // Only the name is configurable here; the shared helper applies it, and its failure is passed up
  // unchanged.
  if (parsed.kind == id::SET_CONFIG) {
    auto applied = handle_name_only_set_config(object, frame, parsed);
    if (!applied) return std::unexpected(applied.error());
  }
  return MessageGroup{};
}

std::expected<void, Error> Device::update(std::deque<UartTransmitMessage>& completed) {
  // The error handed over is this driver's parsing error, the one used for a line the parser
  // cannot read.
  return feed_received_lines(
      completed, parser, reading,
      Error::uart_device(UartDeviceError::scipres(pressure::transducer::scilog::Error::ParsingError)));
}

std::expected<Data, Error> Device::to_status_data(std::uint8_t node_id, std::uint64_t now_ms) const {
  // Three entries are always sent. When there is no reading, or it is older than kFreshnessMs,
  // they stay default-constructed, so a stale value is never reported.
  status::Commands entries(3);
  if (const auto* fresh = reading.fresh(now_ms)) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      entries[i].value = fresh->pressures[i];
      entries[i].unit = kPsiUnitCode;
    }
  }
  return encode_device_frame(entries, node_id, id::STATUS);
}

std::expected<Data, Error> Device::to_set_config_data(const UartDeviceObj& object) const {
  return name_only_set_config_data(object);
}

}  // namespace hal_drivers::interface::device::uart::scipres
