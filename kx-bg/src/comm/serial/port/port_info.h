#pragma once

// What the host tells about one serial port: its device path and how it is attached.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kx_bg::comm::serial::port {

struct UsbPort {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::optional<std::string> serial_number;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;

  friend bool operator==(const UsbPort&, const UsbPort&) = default;
};

struct PciPort {
  friend bool operator==(const PciPort&, const PciPort&) = default;
};
struct BluetoothPort {
  friend bool operator==(const BluetoothPort&, const BluetoothPort&) = default;
};
struct UnknownPort {
  friend bool operator==(const UnknownPort&, const UnknownPort&) = default;
};

using PortType = std::variant<UsbPort, PciPort, BluetoothPort, UnknownPort>;

struct PortInfo {
  std::string port_name;  // the device path, e.g. /dev/ttyACM0
  PortType port_type;

  friend bool operator==(const PortInfo&, const PortInfo&) = default;
};

// `SerialPortInfo { port_name: "/dev/ttyACM0", port_type: UsbPort(...) }`, for logs.
std::string debug_string(const PortInfo& port);

}  // namespace kx_bg::comm::serial::port
