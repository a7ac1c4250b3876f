/*
 * Converts raw action numbers to ActionCode and names each code for logs.
 */
#include "kx-core/common/action/action.h"

namespace common::action {

std::optional<ActionCode> action_code_from_number(std::uint64_t number) {
  // Numbers 0 through 11 are contiguous codes and 0x10000 is the only one beyond them, so 12
  // through 0xFFFF and anything above 0x10000 give nullopt.
  if (number <= number_of(ActionCode::Zero) || number == number_of(ActionCode::SetRoc)) {
    return static_cast<ActionCode>(number);
  }
  return std::nullopt;
}

std::string_view debug_string(ActionCode code) {
  switch (code) {
    case ActionCode::SetConfig: return "SetConfig";
    case ActionCode::SetSimParams: return "SetSimParams";
    case ActionCode::UpdateRecord: return "UpdateRecord";
    case ActionCode::Start: return "Start";
    case ActionCode::Stop: return "Stop";
    case ActionCode::ChangeSpeed: return "ChangeSpeed";
    case ActionCode::SetPosition: return "SetPosition";
    case ActionCode::Tare: return "Tare";
    case ActionCode::SetCalibration: return "SetCalibration";
    case ActionCode::Initialize: return "Initialize";
    case ActionCode::SetPlunger: return "SetPlunger";
    case ActionCode::Zero: return "Zero";
    case ActionCode::SetRoc: return "SetRoc";
  }
  // Reached only for a value cast from outside the enumerators.
  return "Unknown";
}

}  // namespace common::action
