#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/core.h>

namespace common::interface {

// The transport a device is reached through. The numbers are the JSON form (interface_json.h).
enum class Interface : std::uint8_t {
  Sim = 0,       // advanced by the simulation tick
  Can = 1,       // ISO-TP on the CAN bus
  Ethernet = 2,
  Serial = 3,
  Virtual = 4,   // made of other devices, no transport of its own
  Pal = 5,       // wired to the hub's own peripheral ports
};

inline constexpr std::uint8_t interface_code_count = 6;

// The variant name, for logs.
std::string_view debug_string(Interface interface);

// nullopt for a number that names no interface.
std::optional<Interface> interface_from_code(std::uint8_t code);

inline constexpr std::uint8_t code_of(Interface interface) { return static_cast<std::uint8_t>(interface); }

// The protocol generation a hardware device's configuration speaks; only one exists so far.
enum class KestrixProtocol : std::uint8_t {
  V1 = 0,
};

std::string_view debug_string(KestrixProtocol protocol);
std::optional<KestrixProtocol> kestrix_protocol_from_code(std::uint8_t code);

}  // namespace common::interface

template <>
struct fmt::formatter<common::interface::Interface> : fmt::formatter<std::string_view> {
  auto format(common::interface::Interface interface, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(common::interface::debug_string(interface), ctx);
  }
};

template <>
struct fmt::formatter<common::interface::KestrixProtocol> : fmt::formatter<std::string_view> {
  auto format(common::interface::KestrixProtocol protocol, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(common::interface::debug_string(protocol), ctx);
  }
};
