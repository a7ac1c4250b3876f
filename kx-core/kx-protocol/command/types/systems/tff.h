#pragma once
// Records of the filtration system controller: one controller owning three pumps
// (feed, buffer, permeate), a pressure transducer device, a balance device and a pinch valve.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "kx-core/kx-protocol/command/pump/peristaltic_stat.h"
#include "kx-core/kx-protocol/command/pump/start.h"
#include "kx-core/kx-protocol/command/pump/status.h"
#include "kx-core/kx-protocol/command/sensor/reading.h"
#include "kx-core/kx-protocol/command/types/pump/peristaltic/masterflex.h"
#include "kx-core/kx-protocol/command/valve/valve.h"
#include "kx-core/kx-protocol/encoding/record.h"
#include "kx-core/kx-protocol/encoding/text.h"

namespace kx_protocol::command::types::systems::tff {

namespace set_config {

struct PumpSetConfig {
  std::optional<encoding::Text32> name;
  std::optional<command::pump::peristaltic::stat::Command> stat;
  std::optional<pump::peristaltic::masterflex::scaling::Command> scaling;

  static constexpr std::string_view debug_name = "PumpSetConfig";
  static constexpr auto fields() {
    return std::tuple{encoding::field("name", &PumpSetConfig::name),
                      encoding::field("stat", &PumpSetConfig::stat),
                      encoding::field("scaling", &PumpSetConfig::scaling)};
  }
  friend bool operator==(const PumpSetConfig&, const PumpSetConfig&) = default;
};

// The one-channel Masterflex set-config a pump child is sent: same name, and
// static and scaling lists of one entry each (absent when absent here).
pump::peristaltic::masterflex::set_config::Commands to_masterflex_set_config(
    const PumpSetConfig& config);

struct NameOnly {
  std::optional<encoding::Text32> name;

  static constexpr std::string_view debug_name = "SetConfig";
  static constexpr auto fields() { return std::tuple{encoding::field("name", &NameOnly::name)}; }
  friend bool operator==(const NameOnly&, const NameOnly&) = default;
};
using PressureTransducerSetConfig = NameOnly;
using BalanceSetConfig = NameOnly;
using PinchValveSetConfig = NameOnly;

// Id 1. Default-constructed, every part is absent (Commands::new); a child's
// set-config action fills only its own part.
struct Commands {
  std::array<std::optional<PumpSetConfig>, 3> pumps;
  std::optional<PressureTransducerSetConfig> pressure_transducer;
  std::optional<BalanceSetConfig> balance;
  std::optional<PinchValveSetConfig> pinch_valve;

  static constexpr std::string_view debug_name = "Commands";
  static constexpr auto fields() {
    return std::tuple{encoding::field("pumps", &Commands::pumps),
                      encoding::field("pressure_transducer", &Commands::pressure_transducer),
                      encoding::field("balance", &Commands::balance),
                      encoding::field("pinch_valve", &Commands::pinch_valve)};
  }
  friend bool operator==(const Commands&, const Commands&) = default;
};

}  // namespace set_config

namespace action {

// Run with the start command, or stop. The controller also knows a third
// variant, which the hub never sends.
enum class PumpActionKind : std::uint8_t { Run = 0, Stop = 1, Reserved = 2 };

struct PumpAction {
  PumpActionKind kind = PumpActionKind::Run;
  std::optional<command::pump::start::Command> start;  // present with Run

  static constexpr std::string_view debug_name = "PumpAction";
  static constexpr auto fields() {
    return std::tuple{encoding::field("kind", &PumpAction::kind),
                      encoding::field("start", &PumpAction::start)};
  }
  friend bool operator==(const PumpAction&, const PumpAction&) = default;
};

struct PinchValveAction {
  bool enable = true;  // meaning set by the controller firmware; the hub sends true
  std::optional<command::valve::set_position::Command> position;

  static constexpr std::string_view debug_name = "PinchValveAction";
  static constexpr auto fields() {
    return std::tuple{encoding::field("enable", &PinchValveAction::enable),
                      encoding::field("position", &PinchValveAction::position)};
  }
  friend bool operator==(const PinchValveAction&, const PinchValveAction&) = default;
};

// Id 0x100. A child's action fills only its own entries.
struct Commands {
  std::array<std::optional<PumpAction>, 3> pumps;
  std::array<std::optional<bool>, 3> balances;  // false to tare, true to zero
  std::array<std::optional<bool>, 3> flags;     // always sent absent
  std::optional<PinchValveAction> pinch_valve;

  static constexpr std::string_view debug_name = "Commands";
  static constexpr auto fields() {
    return std::tuple{encoding::field("pumps", &Commands::pumps),
                      encoding::field("balances", &Commands::balances),
                      encoding::field("flags", &Commands::flags),
                      encoding::field("pinch_valve", &Commands::pinch_valve)};
  }
  friend bool operator==(const Commands&, const Commands&) = default;
};

}  // namespace action

namespace status {

// Id 6 from the controller. Pump entry i belongs to the child at controller
// id + 1 + i, the pressure readings to id + 4, the balance readings to id + 5
// and the pinch valve position to id + 6.
struct Commands {
  std::array<std::optional<command::pump::status::Command>, 3> pumps;
  std::array<std::optional<Reading>, 3> pressures;
  std::array<std::optional<Reading>, 3> balances;
  std::optional<float> pinch_valve_position;

  static constexpr std::string_view debug_name = "Commands";
  static constexpr auto fields() {
    return std::tuple{encoding::field("pumps", &Commands::pumps),
                      encoding::field("pressures", &Commands::pressures),
                      encoding::field("balances", &Commands::balances),
                      encoding::field("pinch_valve_position", &Commands::pinch_valve_position)};
  }
  friend bool operator==(const Commands&, const Commands&) = default;
};

}  // namespace status

}  // namespace kx_protocol::command::types::systems::tff

namespace kx_protocol::encoding {
template <>
inline constexpr std::size_t
    variant_count<command::types::systems::tff::action::PumpActionKind> = 3;
}  // namespace kx_protocol::encoding

KX_PROTOCOL_COMPILED_ONCE(kx_protocol::command::types::systems::tff::set_config::Commands);
KX_PROTOCOL_COMPILED_ONCE(kx_protocol::command::types::systems::tff::action::Commands);
KX_PROTOCOL_COMPILED_ONCE(kx_protocol::command::types::systems::tff::status::Commands);
