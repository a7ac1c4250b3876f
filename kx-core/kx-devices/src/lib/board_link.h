#pragma once
// The v1 frame handling the board and instrument variants of the sensor and valve kinds share:
// taking a frame out of a message, decoding its payload, walking per-channel status entries, and
// sending one command record as the single message of an action's reply.

#include <array>
#include <cstddef>
#include <optional>
#include <cstdint>
#include <span>
#include <utility>

#include "kx-core/common/action/set_config.h"
#include "kx-core/common/device/base.h"
#include "kx-core/common/error/error.h"
#include "kx-core/common/interface/message.h"
#include "kx-core/kx-protocol/command/sensor/reading.h"
#include "kx-core/kx-protocol/encoding/payload.h"
#include "kx-core/kx-protocol/protocol/v1.h"
#include "kx-core/kx-types/device/responses.h"

namespace kx_devices::board {

using kx_protocol::protocol::v1::CommandV1;
using kx_types::device::ActionResponse;
using kx_types::device::UpdateResponse;

template <class T>
using Result = common::error::Result<T>;

// Command ids the sensor and valve boards share.
inline constexpr std::uint16_t set_config_command = 1;
inline constexpr std::uint16_t status_command = 6;

// The frame of a wire or peripheral-port message; ticks and virtual messages carry none, so a
// board device given one fails to parse it.
Result<CommandV1> parse_frame(const common::interface::InterfaceMessage& message);

// The payload of a parsed frame read as T; decoder failures are protocol errors.
template <class T>
Result<T> decode(const CommandV1& command) {
  return common::error::lift(kx_protocol::encoding::decode_payload<T>(command));
}

// "Invalid Index: <channels>".
common::error::Error invalid_index(std::size_t channels);

// Walks the entries of a per-channel list in order, entry i for channel i. The entry at the
// channel count stops the walk with invalid_index; so does an error of `apply`. The entries
// before the stop stay applied.
template <class Entries, class Apply>
Result<void> walk(std::size_t channels, const Entries& entries, Apply&& apply) {
  std::size_t i = 0;
  for (const auto& entry : entries) {
    if (i >= channels) return std::unexpected(invalid_index(channels));
    if (auto ok = apply(i, entry); !ok) return ok;
    ++i;
  }
  return {};
}

// The reply of an action that sends `record` as command `command` to node `node_id` over the
// device's interface: one message, the device unchanged.
template <class T>
Result<ActionResponse> send(const common::device::DeviceBase& base, std::uint8_t node_id, std::uint16_t command,
                            const T& record) {
  auto frame = kx_protocol::encoding::encode_frame(record, node_id, command);
  if (!frame) return std::unexpected(common::error::Error{std::move(frame.error())});
  return ActionResponse::from_message(common::interface::message_for_device(base, std::move(*frame)));
}

// The name-only set-config command (command 1) of the boards without settings of their own.
Result<ActionResponse> send_name_only_set_config(const common::device::DeviceBase& base, std::uint8_t node_id,
                                                 const common::action::CommonSetConfig& command);

// A name-only set-config answer (command 1): a name in it renames the device. The device is
// changed whether or not the answer named it.
Result<UpdateResponse> take_name_answer(common::device::DeviceBase& base, const CommandV1& command);

// A status reading (value and unit code) in the model's unit: absent when either part is absent;
// a unit code without a factor is refused with `unknown_unit`. The product is taken in single
// precision, as the model keeps it.
template <std::size_t N>
Result<std::optional<float>> in_model_unit(const kx_protocol::command::Reading& reading,
                                           const std::array<float, N>& factors,
                                           const common::error::protocol_device::ProtocolDeviceError& unknown_unit) {
  if (!reading.value || !reading.unit) return std::optional<float>{};
  if (*reading.unit >= N) return std::unexpected(common::error::Error{unknown_unit});
  const float value = *reading.value * factors[*reading.unit];
  return std::optional<float>{value};
}

// A frame of a command the kind does not take: its id, nothing applied.
inline UpdateResponse ignored(const CommandV1& command) {
  return UpdateResponse{std::nullopt, command.markers.command, false};
}

// The first `channels` entries of a per-channel list (a board is sent no entries beyond its
// channels).
template <class List>
List cut_to(List list, std::size_t channels) {
  if (list.entries.size() > channels) list.entries.resize(channels);
  return list;
}

}  // namespace kx_devices::board
