/*
 * Turns an action addressed to one child of a filtration controller into that controller's
 * command. It reads the action code, works out the child's position from the gap between its id
 * and the controller's, and reads the action again with the reader of the kind at that position.
 * It then hands the result to the matching handler in pump, pressure, balance or pinch_valve. All
 * three pump positions share one path and pass their position on, so the pump handler can choose
 * the controller's slot. For pumps, SetConfig and SetCalibration are read in their MasterFlex
 * forms.
 */
#include "kx-core/kx-devices/src/virtual_device/types/kestrix_tff/action/action.h"

#include <nlohmann/json.hpp>

#include "kx-core/common/action/action_json.h"
#include "kx-core/common/action/commands_json.h"
#include "kx-core/kx-devices/src/lib/read_action.h"
#include "kx-core/kx-devices/src/virtual_device/children.h"
#include "kx-core/kx-devices/src/virtual_device/types/kestrix_tff/action/balance.h"
#include "kx-core/kx-devices/src/virtual_device/types/kestrix_tff/action/pinch_valve.h"
#include "kx-core/kx-devices/src/virtual_device/types/kestrix_tff/action/pressure.h"
#include "kx-core/kx-devices/src/virtual_device/types/kestrix_tff/action/pump.h"

namespace kx_devices::virtual_device::types::kestrix_tff::action {

namespace {

using common::action::ActionCode;
using common::action::number_of;
using common::error::Result;
using kx_types::device::ActionResponse;

namespace peristaltic = ::kx_devices::pump::peristaltic::action;
namespace balances = ::kx_devices::balance::action;
namespace transducers = ::kx_devices::pressure::transducer::action;
namespace pinch = ::kx_devices::valve::pinch::action;

// The child's position above the controller; 0 (no child) for an id below it.
std::uint8_t position_of(std::uint8_t controller_id, std::uint8_t device_id) {
  // Controller 10 and child 13 give position 3; child 9 gives 0, which no case matches. Child 255
  // gives 245, also refused.
  return device_id < controller_id ? 0 : static_cast<std::uint8_t>(device_id - controller_id);
}

// A pump's action: SetConfig and SetCalibration in the MasterFlex form, the pump children being
// MasterFlex pumps; the rest as every peristaltic pump reads them.
Result<peristaltic::Action> read_pump(const nlohmann::json& action, std::uint64_t code) {
  // Pump children are MasterFlex pumps, so their configuration and calibration actions are read in
  // that form rather than the generic peristaltic one.
  if (code == number_of(ActionCode::SetConfig)) {
    return read_action<peristaltic::Action, peristaltic::MasterFlexSetConfig>(action);
  }
  if (code == number_of(ActionCode::SetCalibration)) {
    return read_action<peristaltic::Action, peristaltic::MasterFlexSetCalibration>(action);
  }
  // Every other code goes to the generic peristaltic reader, which refuses anything it does not
  // know.
  return peristaltic::from_json(action);
}

// A sensor or valve child's action: SetConfig in the common form, the rest by the kind's reader.
template <class Kind, class SetConfig, class ReadRest>
Result<Kind> read_child(const nlohmann::json& action, std::uint64_t code, ReadRest read_rest) {
  // Only SetConfig needs a set type; read_rest handles every other code, and its error is returned
  // unchanged.
  if (code == number_of(ActionCode::SetConfig)) return read_action<Kind, SetConfig>(action);
  return read_rest(action);
}

}  // namespace

Result<ActionResponse> handle_action(const common::device::DeviceBase& controller, const nlohmann::json& action,
                                     std::uint8_t device_id) {
  auto code = action_code(action);
  // An action without a readable code fails here, before the position is looked at.
  if (!code) return std::unexpected(std::move(code.error()));
  const std::uint8_t position = position_of(controller.device_id, device_id);
  // The position alone picks the reader and handler; the child's stored kind is not consulted.
  switch (position) {
    case feed_pump:
    case feed_pump + 1:
    case permeate_pump: {
      auto read = read_pump(action, *code);
      if (!read) return std::unexpected(std::move(read.error()));
      // The position is passed on because the controller has one pump slot per position.
      return pump::handle_action(controller, position, *read);
    }
    case pressure_position: {
      auto read = read_child<transducers::Action, transducers::SetConfig>(
          action, *code, [](const nlohmann::json& a) { return transducers::from_json(a); });
      if (!read) return std::unexpected(std::move(read.error()));
      // The transducers' handler takes no controller: the controller has no command for them.
      return pressure::handle_action(*read);
    }
    case balance_position: {
      auto read = read_child<balances::Action, balances::SetConfig>(
          action, *code, [](const nlohmann::json& a) { return balances::from_json(a); });
      if (!read) return std::unexpected(std::move(read.error()));
      return balance::handle_action(controller, *read);
    }
    case pinch_valve_position: {
      auto read = read_child<pinch::Action, pinch::SetConfig>(
          action, *code, [](const nlohmann::json& a) { return pinch::from_json(a); });
      if (!read) return std::unexpected(std::move(read.error()));
      return pinch_valve::handle_action(controller, *read);
    }
    // Position 0 (an id at or below the controller's) or any position past the six children is
    // refused with the action's JSON text.
    default: return std::unexpected(refused_action(action));
  }
}

}  // namespace kx_devices::virtual_device::types::kestrix_tff::action
