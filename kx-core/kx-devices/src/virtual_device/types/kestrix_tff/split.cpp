/*
 * Splits one controller report into frames addressed to the virtual device's children. split
 * parses the frame and dispatches on its command id: set-config and status are split, and any
 * other command goes to board::ignored. A set-config report gives one MasterFlex set-config frame
 * for each pump present. A status report gives a frame for each pump present, plus one each for
 * the pressure, balance and pinch valve children. The first frame that cannot be built aborts the
 * whole split with its error.
 */
#include "kx-core/kx-devices/src/virtual_device/types/kestrix_tff/split.h"

#include <vector>

#include "kx-core/kx-devices/src/virtual_device/children.h"
#include "kx-core/kx-devices/src/virtual_device/types/kestrix_tff/wire.h"
#include "kx-core/kx-protocol/command/ids.h"
#include "kx-core/kx-protocol/command/types/systems/tff.h"

namespace kx_devices::virtual_device::types::kestrix_tff {

namespace {

namespace id = kx_protocol::command::id;
namespace tff = kx_protocol::command::types::systems::tff;
using common::error::Result;
using common::interface::InterfaceMessage;
using kx_types::device::UpdateResponse;

// What a pinch valve child is told when the controller reports no position: fully open.
constexpr float unreported_pinch_position = 1.0f;

// child_frame addresses the frame by the child's position above the controller; on failure nothing
// is pushed and the error is returned.
template <class T>
Result<void> add(std::vector<InterfaceMessage>& frames, const common::device::DeviceBase& controller,
                 std::uint8_t position, std::uint16_t command, const T& record) {
  auto frame = child_frame(controller, position, command, record);
  if (!frame) return std::unexpected(std::move(frame.error()));
  frames.push_back(std::move(*frame));
  return {};
}

// The readings of a group of three, an absent one as a reading without value or unit.
std::vector<kx_protocol::command::Reading> readings(
    const std::array<std::optional<kx_protocol::command::Reading>, 3>& group) {
  // Always three readings, so a missing one keeps the later ones at their channel index; {r0,
  // none, r2} becomes {r0, empty, r2}.
  std::vector<kx_protocol::command::Reading> list;
  list.reserve(group.size());
  for (const auto& entry : group) list.push_back(entry.value_or(kx_protocol::command::Reading{}));
  return list;
}

Result<UpdateResponse> split_set_config(const common::device::DeviceBase& controller,
                                        const board::CommandV1& command) {
  // A payload that does not decode as a set-config fails the whole update.
  auto report = board::decode<tff::set_config::Commands>(command);
  if (!report) return std::unexpected(std::move(report.error()));
  std::vector<InterfaceMessage> frames;
  // k counts from 0, so the first pump slot goes to the feed_pump position and each following slot
  // to the next one.
  for (std::uint8_t k = 0; k < report->pumps.size(); ++k) {
    // A pump the report leaves out gets no frame; the other pumps are still split.
    if (!report->pumps[k]) continue;
    const auto pump = tff::set_config::to_masterflex_set_config(*report->pumps[k]);
    if (auto ok = add(frames, controller, feed_pump + k, id::SET_CONFIG, pump); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }
  return UpdateResponse{std::move(frames), id::SET_CONFIG, false};
}

Result<UpdateResponse> split_status(const common::device::DeviceBase& controller, const board::CommandV1& command) {
  auto report = board::decode<tff::status::Commands>(command);
  if (!report) return std::unexpected(std::move(report.error()));
  std::vector<InterfaceMessage> frames;
  // At most one frame per child.
  frames.reserve(children.size());
  for (std::uint8_t k = 0; k < report->pumps.size(); ++k) {
    // A pump missing from the status report gets no frame, while the three sensor and valve frames
    // below are always built.
    if (!report->pumps[k]) continue;
    const kx_protocol::command::pump::status::Commands pump{*report->pumps[k]};
    if (auto ok = add(frames, controller, feed_pump + k, id::STATUS, pump); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }
  // Sent on every status, with empty readings for any transducer that was not reported.
  if (auto ok = add(frames, controller, pressure_position, id::STATUS, readings(report->pressures)); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = add(frames, controller, balance_position, id::STATUS, readings(report->balances)); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // A report without a valve position tells the child 1.0, fully open.
  const kx_protocol::command::valve::pinch::status::Commands pinch{
      report->pinch_valve_position.value_or(unreported_pinch_position)};
  if (auto ok = add(frames, controller, pinch_valve_position, id::STATUS, pinch); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return UpdateResponse{std::move(frames), id::STATUS, false};
}

}  // namespace

Result<UpdateResponse> split(const common::device::DeviceBase& controller, const InterfaceMessage& message) {
  auto command = board::parse_frame(message);
  if (!command) return std::unexpected(std::move(command.error()));
  // Only the command id chosen here decides how the payload is decoded.
  switch (command->markers.command) {
    case id::SET_CONFIG: return split_set_config(controller, *command);
    case id::STATUS: return split_status(controller, *command);
    // Commands other than set-config and status are handed to board::ignored rather than refused
    // here.
    default: return board::ignored(*command);
  }
}

}  // namespace kx_devices::virtual_device::types::kestrix_tff
