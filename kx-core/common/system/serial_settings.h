#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace common::system::settings::serial {

// Settings of one serial line; every key is optional, the accessors of SystemSettings supply
// the built-in value for a key that no applicable record holds.
struct SerialInterfaceSettings {
  std::optional<std::uint32_t> baud_rate;
  std::optional<std::uint64_t> discovery_delay_ms;
  std::optional<std::string> port;
  std::optional<std::uint64_t> rediscovery_duration_ms;
  std::optional<std::uint64_t> rediscovery_interval_ms;
  std::optional<bool> shared_bus;
  std::optional<std::uint64_t> transmit_interval_ms;
  std::optional<bool> block;

  friend bool operator==(const SerialInterfaceSettings&, const SerialInterfaceSettings&) = default;
};

struct SerialSettings {
  // Applies to every port that no entry of `ports` names.
  std::optional<SerialInterfaceSettings> common;
  // Entries for single ports, in file order: the first entry naming a port decides alone.
  std::optional<std::vector<SerialInterfaceSettings>> ports;

  friend bool operator==(const SerialSettings&, const SerialSettings&) = default;
};

}  // namespace common::system::settings::serial
