/*
 * Renders a PortInfo as a one-line log string, with the port type named and absent USB texts shown
 * as None.
 */
#include "kx-bg/src/comm/serial/port/port_info.h"

#include <fmt/format.h>

namespace kx_bg::comm::serial::port {

namespace {

std::string optional_text(const std::optional<std::string>& text) {
  return text ? fmt::format("Some(\"{}\")", *text) : std::string("None");
}

// Visitor over PortType; the doubled braces are fmt's escape for literal braces.
struct TypeText {
  std::string operator()(const UsbPort& usb) const {
    // vid and pid print as plain decimal numbers.
    return fmt::format("UsbPort(UsbPortInfo {{ vid: {}, pid: {}, serial_number: {}, manufacturer: {}, product: {} }})",
                       usb.vid, usb.pid, optional_text(usb.serial_number), optional_text(usb.manufacturer),
                       optional_text(usb.product));
  }
  std::string operator()(const PciPort&) const { return "PciPort"; }
  std::string operator()(const BluetoothPort&) const { return "BluetoothPort"; }
  std::string operator()(const UnknownPort&) const { return "Unknown"; }
};

}  // namespace

std::string debug_string(const PortInfo& port) {
  return fmt::format("SerialPortInfo {{ port_name: \"{}\", port_type: {} }}", port.port_name,
                     std::visit(TypeText{}, port.port_type));
}

}  // namespace kx_bg::comm::serial::port
