#pragma once

// Reading the record carried by a hub frame, and the set-config handling shared by the drivers
// whose only setting is the device name.

#include <expected>

#include "kx-core/kx-protocol/data.h"
#include "kx-core/kx-protocol/encoding/payload.h"
#include "kx-firmware/hal-drivers/interface/device/uart/error.h"
#include "kx-firmware/hal-drivers/interface/device/uart/parsed_frame.h"

namespace hal_drivers::interface::device::uart {

struct UartDeviceObj;

// The record in the frame's payload; COBS and record failures come back as ProtocolError(Encoding).
template <typename Record>
std::expected<Record, Error> decode_frame_payload(const kx_protocol::data::Data& frame, const ParsedFrame& parsed) {
  auto record = kx_protocol::encoding::decode_payload<Record>(payload_of(frame.bytes(), parsed));
  if (!record) return std::unexpected(Error::protocol_error(record.error()));
  return std::move(*record);
}

// The record as a v1 frame from `node_id`; a record too large for a frame is ProtocolError.
template <typename Record>
std::expected<kx_protocol::data::Data, Error> encode_device_frame(const Record& record, std::uint8_t node_id,
                                                                  std::uint16_t command) {
  auto frame = kx_protocol::encoding::encode_frame(record, node_id, command);
  if (!frame) return std::unexpected(Error::protocol_error(frame.error()));
  return std::move(*frame);
}

// The set-config frame (command 1) carrying the object's current name.
std::expected<kx_protocol::data::Data, Error> name_only_set_config_data(const UartDeviceObj& object);

// Applies a name-only set-config frame: a present name replaces the object's, the frame is marked
// as having changed the configuration, and the answering set-config frame joins the object's
// frames. A payload that does not decode changes nothing.
std::expected<void, Error> handle_name_only_set_config(UartDeviceObj& object, const kx_protocol::data::Data& frame,
                                                       ParsedFrame& parsed);

}  // namespace hal_drivers::interface::device::uart
