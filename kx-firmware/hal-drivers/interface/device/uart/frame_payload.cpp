/*
 * Shares the set-config handling of drivers whose only setting is the device name. The answer
 * frame is built from the object's current name and id, and an incoming frame's record is decoded,
 * applied and answered.
 */
#include "kx-firmware/hal-drivers/interface/device/uart/frame_payload.h"

#include "kx-core/kx-protocol/command/ids.h"
#include "kx-core/kx-protocol/command/types/common/set_config.h"
#include "kx-firmware/hal-drivers/interface/device/uart_device.h"

namespace hal_drivers::interface::device::uart {

namespace set_config = kx_protocol::command::types::common::set_config;

std::expected<kx_protocol::data::Data, Error> name_only_set_config_data(const UartDeviceObj& object) {
  return encode_device_frame(set_config::Commands{object.name}, object.device_id, kx_protocol::command::id::SET_CONFIG);
}

std::expected<void, Error> handle_name_only_set_config(UartDeviceObj& object, const kx_protocol::data::Data& frame,
                                                       ParsedFrame& parsed) {
  auto record = decode_frame_payload<set_config::Commands>(frame, parsed);
  if (!record) return std::unexpected(record.error());
  // A decode failure returns before this point. From here on, the name and the config_changed flag
  // are set before the answer is encoded, so an encoding failure returns with them already
  // applied.
  if (record->name) object.name = *record->name;
  parsed.config_changed = true;
  auto answer = name_only_set_config_data(object);
  if (!answer) return std::unexpected(answer.error());
  object.frames.push_back(*answer);
  return {};
}

}  // namespace hal_drivers::interface::device::uart
