/*
 * Checks a PID controller's accessor request against the target device and turns a controller
 * output into a device action as JSON. new_from_data_and_device records the device's kind and
 * channel count in AccessorData when the accessor is made. to_accessor validates the quantity code
 * and units, and to_action later relies on the stored kind and count without asking the device
 * again. For a peristaltic pump, to_action sends a start command when the output changes sign and
 * a speed change otherwise. A pinch valve gets a position command, and every other kind gets
 * nothing.
 */
#include "kx-core/kx-types/accessor/accessor_data.h"

#include <cmath>
#include <string>

#include "kx-core/common/action/action_json.h"
#include "kx-core/common/action/commands.h"
#include "kx-core/kx-protocol/command/json.h"
#include "kx-core/kx-types/device/device.h"
#include "kx-core/kx-types/device/device_list.h"

namespace kx_types::device::accessor {

namespace {

common::error::Error custom(std::string text) { return common::error::Error{common::error::Custom{std::move(text)}}; }

// The last units number of each accessor code; none for the codes without units.
std::optional<std::uint8_t> last_units(std::uint8_t code) {
  switch (code) {
    case 0: return 3;
    case 2: return 4;
    case 3: return 2;
    case 4: return 5;
    case 5: return 4;
    case 6: return 3;
    case 10: return 3;
    default: return std::nullopt;
  }
}

constexpr std::int16_t peristaltic_pump = 0;
constexpr std::int16_t pinch_valve = 6;
constexpr std::uint8_t pump_status_code = 7;

// +1 for positive numbers and +0, -1 for negative numbers and -0; a NaN differs from everything.
bool signs_differ(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return true;
  return std::signbit(a) != std::signbit(b);
}

std::uint8_t status_number(double value) {
  // The negated compare also catches NaN, so NaN and anything at or below zero give 0. Values of
  // 255 or more saturate at 255, and the rest truncate, so 1.7 gives 1.
  if (!(value > 0)) return 0;
  if (value >= 255) return 255;
  return static_cast<std::uint8_t>(value);
}

template <class Command>
nlohmann::json action_json(std::uint8_t device_id, common::action::ActionCode code, Command command) {
  common::action::Action<Command> action;
  action.device_id = device_id;
  action.action = common::action::number_of(code);
  action.command = std::move(command);
  return common::action::to_json_value(action);
}

}  // namespace

common::error::Result<AccessorData> new_from_data_and_device(const pid::messages::CreateAccessorData& data,
                                                             const Device& device) {
  const std::size_t size = device.size();
  // The index must name an existing channel: a device of size 4 allows indexes 0 to 3, and a
  // device of size 0 accepts none.
  if (data.index >= size) return std::unexpected(custom("Invalid accessor index"));
  return AccessorData{data.kind, data.units, data.device_id, device.kind(), size, data.index};
}

common::error::Result<Accessor> to_accessor(const AccessorData& data) {
  // Kinds above 10 are refused. For kinds without units the stored units number is ignored. For
  // kinds with units it must not exceed last_units, so kind 2 with units 5 is refused because its
  // limit is 4.
  if (data.kind > 10) return std::unexpected(custom("Invalid accessor kind"));
  auto last = last_units(data.kind);
  if (!last) return Accessor{data.kind, std::nullopt};
  if (data.units > *last) return std::unexpected(custom("Invalid accessor units"));
  return Accessor{data.kind, data.units};
}

std::optional<nlohmann::json> to_action(const AccessorData& data, double output, std::optional<double> previous,
                                        const DeviceList& devices) {
  using common::action::ActionCode;
  namespace commands = common::action::commands;
  // The device's channel count can come from outside; a list is never made longer than the
  // channels an 8-bit device id can have entries for.
  const std::size_t channels = static_cast<std::size_t>(std::min<std::uint64_t>(data.device_size, 256));
  // Only the entry at the accessor's index is set, and the other channels keep what with_channels
  // gave them. An index past the 256-entry cap leaves the list unchanged, but the action is still
  // sent.
  if (data.device_type == pinch_valve) {
    auto command = commands::PinchValveSetPosition::with_channels(channels);
    if (data.index < command.commands.entries.size()) command.commands.entries[data.index] = static_cast<float>(output);
    return action_json(data.device_id, ActionCode::SetPosition, std::move(command));
  }
  if (data.device_type != peristaltic_pump) return std::nullopt;
  // Without a previous output the sign cannot be compared, so the first output always takes the
  // change-speed path.
  if (previous && signs_differ(*previous, output)) {
    std::optional<double> status;
    {
      auto guard = devices.get(data.device_id);
      // If the device id is not in the list, or its entry holds no device, no action is sent.
      if (!guard || !(*guard)->device) return std::nullopt;
      // Reads the live pump status (code 7, no units) for this channel. An absent reading also
      // means no action.
      status = (*guard)->device->get_live(Accessor{pump_status_code, std::nullopt}, static_cast<std::size_t>(data.index));
    }
    if (!status) return std::nullopt;
    auto command = commands::PumpStart::with_channels(channels);
    if (data.index < command.commands.entries.size()) {
      kx_protocol::command::pump::start::Command start;
      start.mode = 0;
      // A status of 1 gives direction 2, and any other status gives direction 1. For example,
      // status 1.0 maps to 1 and so to direction 2, while 0 or NaN give direction 1. The mode is 0
      // and no finite fields are set.
      start.direction = status_number(*status) == 1 ? 2 : 1;
      start.rate_units = data.units;
      start.rate_value = static_cast<float>(output);
      command.commands.entries[data.index] = start;
    }
    return action_json(data.device_id, ActionCode::Start, std::move(command));
  }
  auto command = commands::PumpChangeSpeed::with_channels(channels);
  if (data.index < command.commands.entries.size()) {
    // A speed change carries only the stored units and the new output as the rate.
    command.commands.entries[data.index] = kx_protocol::command::pump::change_speed::Command{data.units, static_cast<float>(output)};
  }
  return action_json(data.device_id, ActionCode::ChangeSpeed, std::move(command));
}

}  // namespace kx_types::device::accessor

// The readers and writers of the records declared in the header, compiled once for every caller.
KX_JSON_COMPILE_HERE(kx_types::device::accessor::AccessorData);
KX_JSON_COMPILE_HERE(kx_types::pid::messages::CreateAccessorData);
