#pragma once
// What both pump kinds share with their hardware: sending one command record as a v1 frame to
// the pump, taking a frame in, and the errors their command lists and checks fail with.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "kx-core/common/error/error.h"
#include "kx-core/common/interface/message.h"
#include "kx-core/kx-protocol/device/pump.h"
#include "kx-core/kx-protocol/encoding/payload.h"
#include "kx-core/kx-protocol/protocol/v1.h"
#include "kx-core/kx-types/device/responses.h"

namespace kx_devices::pump {

template <class T>
using Result = common::error::Result<T>;

// "Invalid Index: <channels>": a list entry for a channel the pump does not have.
common::error::Error invalid_index(std::size_t channels);

// The pump kinds' parameter refusals, as the common error's ProtocolDevice.
common::error::Error peristaltic_error(kx_protocol::device::pump::peristaltic::StartParamsErrorKind kind,
                                       std::optional<std::uint8_t> value = std::nullopt);
common::error::Error syringe_error(kx_protocol::device::pump::syringe::StartParamsErrorKind kind,
                                   std::optional<std::uint8_t> value = std::nullopt);
common::error::Error as_error(const kx_protocol::device::pump::peristaltic::StartParamsError& error);
common::error::Error as_error(const kx_protocol::device::pump::syringe::StartParamsError& error);

// A frame whose values a pump cannot hold: a float that is not finite would be written as null
// and the pump's record would no longer read back. The Protocol error of a record that failed
// its own check.
common::error::Error unusable_frame();

// The command record encoded with COBS, framed for node `node` and `command`, addressed by the
// pump's base: the action's one message, changed false. An encoding or framing failure is the
// Protocol error and nothing is sent.
template <class T>
Result<kx_types::device::ActionResponse> send(const common::device::DeviceBase& base, const T& record, std::uint8_t node,
                                              std::uint16_t command) {
  auto frame = kx_protocol::encoding::encode_frame(record, node, command);
  if (!frame) return std::unexpected(common::error::Error{frame.error()});
  return kx_types::device::ActionResponse::from_message(common::interface::message_for_device(base, std::move(*frame)));
}

// The v1 frame a message carries; a tick or a message without a frame is an empty frame, which
// fails to parse. A parse failure is the Protocol error.
Result<kx_protocol::protocol::v1::CommandV1> parse_frame(const common::interface::InterfaceMessage& message);

// The frame's payload as the command record T; the Protocol error of the encoding when it does
// not decode.
template <class T>
Result<T> decode(const kx_protocol::protocol::v1::CommandV1& frame) {
  auto record = kx_protocol::encoding::decode_payload<T>(frame);
  if (!record) return std::unexpected(common::error::Error{record.error()});
  return std::move(*record);
}

// A per-channel list without its entries past the last channel.
template <class List>
List cut_to(List list, std::size_t channels) {
  if (list.entries.size() > channels) list.entries.resize(channels);
  return list;
}

}  // namespace kx_devices::pump
