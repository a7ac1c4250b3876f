#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace common::action {

// The number of an action: the same for every device kind, each kind accepting some of them.
enum class ActionCode : std::uint64_t {
  SetConfig = 0,
  SetSimParams = 1,
  UpdateRecord = 2,
  Start = 3,
  Stop = 4,
  ChangeSpeed = 5,
  SetPosition = 6,
  Tare = 7,
  SetCalibration = 8,
  Initialize = 9,   // syringe pump
  SetPlunger = 10,  // syringe pump
  Zero = 11,
  SetRoc = 0x10000,  // test device; 12 is not used
};

inline constexpr std::uint64_t number_of(ActionCode code) { return static_cast<std::uint64_t>(code); }

// nullopt for a number no action has.
std::optional<ActionCode> action_code_from_number(std::uint64_t number);

// The variant name, for logs.
std::string_view debug_string(ActionCode code);

// The command of an action that carries none (UpdateRecord): JSON null or no "command" key.
struct NoCommand {
  friend bool operator==(const NoCommand&, const NoCommand&) = default;
};

// A request for one device to do one thing. The member order is the JSON key order.
template <class Command>
struct Action {
  std::uint8_t device_id = 0;
  std::uint64_t action = 0;          // an ActionCode's number
  std::optional<bool> record;        // the recording switch of UpdateRecord; absent changes nothing
  Command command{};

  friend bool operator==(const Action&, const Action&) = default;
};

}  // namespace common::action
