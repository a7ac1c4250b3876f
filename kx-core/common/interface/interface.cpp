/*
 * Names the transport and protocol enums for logs and turns their byte codes back into enum
 * values.
 */
#include "kx-core/common/interface/interface.h"

namespace common::interface {

std::string_view debug_string(Interface interface) {
  switch (interface) {
    case Interface::Sim:
      return "Sim";
    case Interface::Can:
      return "Can";
    case Interface::Ethernet:
      return "Ethernet";
    case Interface::Serial:
      return "Serial";
    case Interface::Virtual:
      return "Virtual";
    case Interface::Pal:
      return "Pal";
  }
  // Reached only by a value outside the listed variants, such as one cast from 6.
  return "Unknown";
}

std::optional<Interface> interface_from_code(std::uint8_t code) {
  // Codes 0 to 5 map straight onto the enum values and 6 or more give nullopt, so
  // interface_code_count has to grow with the enum.
  if (code >= interface_code_count) return std::nullopt;
  return static_cast<Interface>(code);
}

std::string_view debug_string(KestrixProtocol) { return "V1"; }

std::optional<KestrixProtocol> kestrix_protocol_from_code(std::uint8_t code) {
  // Only code 0, V1, is accepted.
  if (code != 0) return std::nullopt;
  return KestrixProtocol::V1;
}

}  // namespace common::interface
