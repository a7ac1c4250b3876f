#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace common::system::pal {

// The hub's own peripheral ports, as named in the keys of `pal.devices`.
enum class PalPort : std::uint8_t { Uart2, Uart3, Uart4, Uart5, Mio0, Mio1, Mio2 };

std::string_view pal_port_name(PalPort port);
// Only the seven names, whole and case-sensitive.
std::optional<PalPort> pal_port_from(std::string_view text);
inline bool is_uart(PalPort port) { return port <= PalPort::Uart5; }

// One entry of `pal.devices`. `settings` and `config` are kept as read (keys in the file's order,
// or in the record's own order when the peripheral layer reported them) and interpreted only when
// the entry is turned into a device-creation message.
struct PalDevice {
  std::string name;
  std::optional<std::string> type;
  std::optional<nlohmann::ordered_json> settings;
  std::optional<nlohmann::ordered_json> config;

  friend bool operator==(const PalDevice&, const PalDevice&) = default;
};

// The section `pal`. A present but empty `devices` differs from an absent one: a device
// reported at run time is recorded only in a present table.
struct Pal {
  std::optional<std::uint64_t> event_interval_ms;   // at least 1 when held
  std::optional<std::uint64_t> status_interval_ms;  // at least 1 when held
  std::optional<std::map<PalPort, PalDevice>> devices;

  friend bool operator==(const Pal&, const Pal&) = default;
};

// Periods the peripheral worker uses when the key is absent.
inline constexpr std::uint64_t kEventIntervalMs = 1;
inline constexpr std::uint64_t kStatusIntervalMs = 50;

inline std::uint64_t event_interval_ms(const std::optional<Pal>& pal) {
  return pal ? pal->event_interval_ms.value_or(kEventIntervalMs) : kEventIntervalMs;
}
inline std::uint64_t status_interval_ms(const std::optional<Pal>& pal) {
  return pal ? pal->status_interval_ms.value_or(kStatusIntervalMs) : kStatusIntervalMs;
}

}  // namespace common::system::pal
