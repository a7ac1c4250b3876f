#pragma once

// Errors of the serial instrument drivers. The peripheral layer wraps `Error` into its own error
// one variant for one variant (ProtocolError and UartDevice keep their names and texts), so this
// library does not depend on the layer that uses it.

#include <cstdint>
#include <string>

#include "kx-core/kx-protocol/error.h"
#include "kx-firmware/hal-drivers/balance/ohaus/error.h"
#include "kx-firmware/hal-drivers/motor_control/tmc/error.h"
#include "kx-firmware/hal-drivers/pressure/transducer/scilog/error.h"

namespace hal_drivers::interface::device::uart {

struct UartDeviceError {
  enum class Variant : std::uint8_t { InvalidType, InvalidConfig, Ohaus, Wk6, SciPres };

  Variant variant = Variant::InvalidType;
  std::string text;   // InvalidType: the unknown type text; InvalidConfig: what could not be read
  std::uint8_t code = 0;  // Ohaus, Wk6, SciPres: the driver's own error code

  static UartDeviceError invalid_type(std::string type_text) {
    return {Variant::InvalidType, std::move(type_text), 0};
  }
  static UartDeviceError invalid_config(std::string description) {
    return {Variant::InvalidConfig, std::move(description), 0};
  }
  static UartDeviceError ohaus(balance::ohaus::Error e) { return {Variant::Ohaus, {}, static_cast<std::uint8_t>(e)}; }
  static UartDeviceError wk6(motor_control::tmc::Error e) { return {Variant::Wk6, {}, static_cast<std::uint8_t>(e)}; }
  static UartDeviceError scipres(pressure::transducer::scilog::Error e) {
    return {Variant::SciPres, {}, static_cast<std::uint8_t>(e)};
  }

  friend bool operator==(const UartDeviceError&, const UartDeviceError&) = default;
};

// InvalidType("Ohaus"), InvalidConfig("bad WK6 config: ..."), Ohaus(ParsingError), Wk6(Checksum), ...
std::string to_debug_string(const UartDeviceError& error);

// What a driver operation can fail with.
struct Error {
  enum class Variant : std::uint8_t { ProtocolError, UartDevice };

  Variant variant = Variant::ProtocolError;
  kx_protocol::error::Error protocol;  // ProtocolError
  UartDeviceError device;              // UartDevice

  static Error protocol_error(kx_protocol::error::Error e) { return {Variant::ProtocolError, e, {}}; }
  static Error encoding(kx_protocol::encoding::ErrorKind kind) {
    return protocol_error(kx_protocol::error::Error::encoding(kind));
  }
  static Error uart_device(UartDeviceError e) { return {Variant::UartDevice, {}, std::move(e)}; }

  friend bool operator==(const Error& a, const Error& b) {
    if (a.variant != b.variant) return false;
    return a.variant == Variant::ProtocolError ? a.protocol == b.protocol : a.device == b.device;
  }
};

// "ProtocolError(Encoding(BadCobs))", "UartDevice(Ohaus(ParsingError))"
std::string to_debug_string(const Error& error);
// "ProtocolError: Encoding(BadCobs)", "UartDevice: Wk6(Checksum)"
std::string to_display_string(const Error& error);

}  // namespace hal_drivers::interface::device::uart
