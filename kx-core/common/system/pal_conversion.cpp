/*
 * Converts in both directions between `pal.devices` entries and the peripheral layer's
 * device-creation messages. try_into reads an entry's JSON `settings` and `config` into typed
 * records, using built-in values where they do not read. pal_device_from writes a reported message
 * back as JSON with nulls removed, and set_pal_device stores that entry under the message's port.
 * Ports map to UART and MIO indices by offsets from Uart2 and Mio0, so these conversions depend on
 * PalPort's enumerator order.
 */
#include "kx-core/common/system/pal_conversion.h"

#include <exception>

#include "kx-firmware/hal-drivers/pump/peristaltic/masterflex/config.h"
#include "kx-rpi-hal/mio_settings_json.h"
#include "kx-rpi-hal/uart_options_json.h"

namespace common::system::pal {

namespace {

namespace masterflex = hal_drivers::pump::peristaltic::masterflex::config;

// Timing of a mixed-signal port whose entry gives none that reads.
rpi_hal::MioSettings default_mio_settings() { return rpi_hal::MioSettings{50, 100, 10}; }

// Nulls are absent values, which settings.toml cannot hold: object members and array elements
// that are null are dropped, at every depth.
nlohmann::ordered_json without_nulls(const nlohmann::ordered_json& value) {
  // Objects and arrays are rebuilt recursively, and scalars return unchanged. For
  // {"a":null,"b":[1,null,{"c":null}]} the result is {"b":[1,{}]}: an object emptied of its nulls
  // stays as an empty object.
  if (value.is_object()) {
    // ordered_json keeps insertion order, so members come out in the order they went in.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [key, member] : value.items()) {
      if (!member.is_null()) out[key] = without_nulls(member);
    }
    return out;
  }
  if (value.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& element : value) {
      if (!element.is_null()) out.push_back(without_nulls(element));
    }
    return out;
  }
  return value;
}

}  // namespace

PalPort pal_port_of(rpi_hal::UartIndex uart) {
  // UartIndex 0 gives Uart2 and 3 gives Uart5. The index must lie in 0..3 for the result to be a
  // UART port.
  return static_cast<PalPort>(static_cast<std::uint8_t>(PalPort::Uart2) + static_cast<std::uint8_t>(uart));
}

PalPort pal_port_of(rpi_hal::MioIndex mio) {
  // MioIndex 0 gives Mio0 (4) and 2 gives Mio2 (6).
  return static_cast<PalPort>(static_cast<std::uint8_t>(PalPort::Mio0) + static_cast<std::uint8_t>(mio));
}

PalPort pal_port_of(const rpi_hal::CreateDeviceMessage& message) {
  // Any config that is not a UartConfig is read as an MioConfig.
  if (const auto* uart = std::get_if<rpi_hal::UartConfig>(&message.config)) return pal_port_of(uart->periph);
  return pal_port_of(std::get<rpi_hal::interface::config::MioConfig>(message.config).periph);
}

common::error::Result<rpi_hal::CreateDeviceMessage> try_into(const PalDeviceData& data) {
  rpi_hal::CreateDeviceMessage message;
  message.device_id = 255;
  message.name = data.device.name;
  if (is_uart(data.port)) {
    // Checked before anything else is built, so a UART entry without `type` produces no message at
    // all.
    if (!data.device.type) return std::unexpected(common::error::RpiPal{rpi_hal::error::invalid_periph("")});
    rpi_hal::UartConfig uart;
    uart.type = *data.device.type;
    if (data.device.settings) {
      // Settings that do not read leave uart.settings as it was, without failing the conversion.
      if (auto options = rpi_hal::uart_open_options_from_json(*data.device.settings)) uart.settings = *options;
    }
    // Uart3 (1) minus Uart2 (0) gives UartIndex 1. is_uart has already limited the port to
    // Uart2..Uart5.
    uart.periph = static_cast<rpi_hal::UartIndex>(static_cast<std::uint8_t>(data.port) -
                                                  static_cast<std::uint8_t>(PalPort::Uart2));
    // The UART config is copied as raw JSON for the driver. Unlike the MIO branch, it is not
    // parsed here.
    if (data.device.config) uart.config = *data.device.config;
    message.config = std::move(uart);
    return message;
  }
  rpi_hal::interface::config::MioConfig mio;
  // Starts from a default pump config, so a missing or unreadable one still yields a message.
  mio.config = masterflex::MioConfig{};
  if (data.device.config) {
    if (auto config = masterflex::mio_config_from_json(*data.device.config)) {
      mio.config = *config;
    }
  }
  mio.settings = default_mio_settings();
  if (data.device.settings) {
    if (auto settings = rpi_hal::mio_settings_from_json(*data.device.settings)) mio.settings = *settings;
  }
  // Every non-UART port reaches this point, so it is one of Mio0..Mio2. Mio1 (5) minus Mio0 (4)
  // gives MioIndex 1.
  mio.periph = static_cast<rpi_hal::MioIndex>(static_cast<std::uint8_t>(data.port) -
                                              static_cast<std::uint8_t>(PalPort::Mio0));
  message.config = std::move(mio);
  return message;
}

common::error::Result<PalDevice> pal_device_from(rpi_hal::CreateDeviceMessage message) {
  // The try turns any std::exception thrown while building the JSON into a Custom error holding
  // its what() text.
  try {
    PalDevice device;
    device.name = std::move(message.name);
    if (auto* uart = std::get_if<rpi_hal::UartConfig>(&message.config)) {
      device.type = std::move(uart->type);
      if (uart->settings) device.settings = without_nulls(rpi_hal::to_json(*uart->settings));
      // The driver's own value passes through as it is, but for the nulls inside it, which no
      // rewrite of the file could hold; "none at all" is left out.
      if (uart->config && !uart->config->is_null()) device.config = without_nulls(*uart->config);
      return device;
    }
    // The MIO branch always writes both `settings` and `config`, even when they hold the built-in
    // values.
    const auto& mio = std::get<rpi_hal::interface::config::MioConfig>(message.config);
    device.settings = without_nulls(rpi_hal::to_json(mio.settings));
    device.config = without_nulls(masterflex::to_json(mio.config));
    return device;
  } catch (const std::exception& error) {
    return std::unexpected(common::error::Custom{error.what()});
  }
}

common::error::Result<void> set_pal_device(Pal& pal, rpi_hal::CreateDeviceMessage message) {
  // The port is taken before the message is moved into pal_device_from.
  const PalPort port = pal_port_of(message);
  auto entry = pal_device_from(std::move(message));
  if (!entry) return std::unexpected(entry.error());
  // A conversion error is still returned without a devices table. Without one, a good entry is
  // dropped and success is returned.
  if (!pal.devices) return {};
  // The old entry's `settings` replace the reported ones, an absent value included. Name, type and
  // config come from the report.
  if (auto old = pal.devices->find(port); old != pal.devices->end()) entry->settings = old->second.settings;
  (*pal.devices)[port] = std::move(*entry);
  return {};
}

}  // namespace common::system::pal
