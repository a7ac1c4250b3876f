/*
 * Drives an Ohaus balance over a serial line. Received lines flow through feed_received_lines into
 * the parser and a FreshReading, which to_status_data reads back against the current time. Hub
 * commands turn into the balance's one-letter line commands or into the shared name-only
 * set-config handling.
 */
#include "kx-firmware/hal-drivers/interface/device/uart/ohaus.h"

#include <fmt/format.h>

#include "kx-core/kx-protocol/command/ids.h"
#include "kx-core/kx-protocol/command/sensor/reading.h"
#include "kx-firmware/hal-drivers/interface/device/uart/frame_payload.h"
#include "kx-firmware/hal-drivers/interface/device/uart/line_updates.h"

namespace hal_drivers::interface::device::uart::ohaus {

namespace id = kx_protocol::command::id;
namespace tare = kx_protocol::command::balance::tare;

namespace {

// The balance takes its command letter followed by line feed and carriage return, in that order.
UartTransmitMessage line_command(char letter) {
  UartTransmitMessage message;
  // For example, a tare sends the bytes 'T', 0x0A, 0x0D.
  message.transmitted = TransmitMessageType::vec({static_cast<std::uint8_t>(letter), 0x0A, 0x0D});
  return message;
}

}  // namespace

std::string Device::debug_text() const {
  const std::string shown = reading.reading ? "Some(" + balance::ohaus::debug_text(*reading.reading) + ")" : "None";
  const std::string at = reading.last_reading ? fmt::format("Some({})", *reading.last_reading) : "None";
  return fmt::format("Device {{ reading: FreshReading {{ last_reading: {}, reading: {} }}, parser: Parser {{ rx_buffer: {:?} }} }}",
                     at, shown, parser.rx_buffer());
}

std::expected<MessageGroup, Error> Device::handle_command(UartDeviceObj& object, const Data& frame,
                                                          ParsedFrame& parsed) {
  // A set-config frame is answered through object.frames, so it adds no messages for the balance.
  if (parsed.kind == id::SET_CONFIG) {
    auto applied = handle_name_only_set_config(object, frame, parsed);
    if (!applied) return std::unexpected(applied.error());
    return MessageGroup{};
  }
  if (parsed.kind != kDeviceSpecificKind || (parsed.command != id::balance::TARE && parsed.command != id::balance::ZERO)) {
    return MessageGroup{};
  }
  // A tare or zero that cannot be read is ignored: the balance is simply not touched.
  auto list = decode_frame_payload<tare::Commands>(frame, parsed);
  // Only a list whose first entry holds exactly 1 triggers the command; an empty list, a missing
  // first value or any other number does nothing.
  if (!list || list->entries.empty() || list->entries.front() != std::optional<tare::CommandT>{1}) {
    return MessageGroup{};
  }
  return MessageGroup{line_command(parsed.command == id::balance::TARE ? 'T' : 'Z')};
}

std::expected<void, Error> Device::update(std::deque<UartTransmitMessage>& completed) {
  // Text that is not UTF-8 ends the pass with ParsingError after the line it fell into is dropped.
  return feed_received_lines(completed, parser, reading,
                             Error::uart_device(UartDeviceError::ohaus(balance::ohaus::Error::ParsingError)));
}

std::expected<Data, Error> Device::to_status_data(std::uint8_t node_id, std::uint64_t now_ms) const {
  kx_protocol::command::balance::status::Command entry;
  // A missing or stale reading leaves the entry as default-constructed. A fresh reading fills both
  // fields; for example, one in pounds sends unit code 2.
  if (const auto* fresh = reading.fresh(now_ms)) {
    entry.value = fresh->weight;
    entry.unit = balance::ohaus::status_unit_code(fresh->units);
  }
  return encode_device_frame(kx_protocol::command::balance::status::Commands{entry}, node_id, id::STATUS);
}

std::expected<Data, Error> Device::to_set_config_data(const UartDeviceObj& object) const {
  return name_only_set_config_data(object);
}

}  // namespace hal_drivers::interface::device::uart::ohaus
