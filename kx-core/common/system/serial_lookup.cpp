// The per-port lookup of the serial settings: the first `ports` entry whose `port` equals the
// name byte for byte decides alone (a key it lacks takes the built-in value, never `common`);
// with no such entry `common` applies, and `block` is never taken from `common`.
#include "kx-core/common/system/system_settings.h"

namespace common::system {

namespace {

using settings::serial::SerialInterfaceSettings;
using settings::serial::SerialSettings;

const SerialInterfaceSettings* port_entry(const SerialSettings& serial, std::string_view port) {
  if (!serial.ports) return nullptr;
  for (const auto& entry : *serial.ports) {
    if (entry.port && *entry.port == port) return &entry;
  }
  return nullptr;
}

template <class T>
std::optional<T> lookup(const SerialSettings& serial, std::string_view port,
                        std::optional<T> SerialInterfaceSettings::*key) {
  if (const auto* entry = port_entry(serial, port)) return entry->*key;
  if (serial.common) return (*serial.common).*key;
  return std::nullopt;
}

}  // namespace

std::uint32_t SystemSettings::serial_baud_rate(std::string_view port) const {
  return lookup(settings.serial, port, &SerialInterfaceSettings::baud_rate).value_or(115200);
}

std::uint64_t SystemSettings::serial_initialization_delay_ms(std::string_view port) const {
  return lookup(settings.serial, port, &SerialInterfaceSettings::discovery_delay_ms).value_or(1000);
}

std::uint64_t SystemSettings::serial_rediscovery_duration_ms(std::string_view port) const {
  return lookup(settings.serial, port, &SerialInterfaceSettings::rediscovery_duration_ms).value_or(50);
}

std::optional<std::uint64_t> SystemSettings::serial_rediscovery_interval_ms(std::string_view port) const {
  return lookup(settings.serial, port, &SerialInterfaceSettings::rediscovery_interval_ms);
}

std::uint64_t SystemSettings::serial_transmit_interval_ms(std::string_view port) const {
  return lookup(settings.serial, port, &SerialInterfaceSettings::transmit_interval_ms).value_or(5);
}

std::optional<bool> SystemSettings::serial_shared_bus(std::string_view port) const {
  return lookup(settings.serial, port, &SerialInterfaceSettings::shared_bus);
}

bool SystemSettings::serial_port_is_blocked(std::string_view port) const {
  const auto* entry = port_entry(settings.serial, port);
  return entry && entry->block.value_or(false);
}

}  // namespace common::system
