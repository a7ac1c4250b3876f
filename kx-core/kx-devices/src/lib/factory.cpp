/*
 * Makes a device for an add-device message: finds the kind's registration, checks the channel
 * count, and calls the kind's create.
 */
#include "kx-core/kx-devices/src/lib/factory.h"

#include <spdlog/spdlog.h>

#include "kx-core/kx-devices/src/lib/kinds.h"
#include "kx-core/kx-devices/src/lib/set_config.h"
#include "kx-core/kx-events/events/messages.h"

namespace kx_devices {

std::optional<DeviceObj> create_device(const AddDeviceMessage& message) {
  const KindRegistration* kind = find_kind(message.mapping.type);
  if (kind == nullptr || kind->create == nullptr) return std::nullopt;
  // The count is checked before create, because create relies on it being at most max_channels.
  if (!check_channel_count(message.mapping.size)) {
    spdlog::error("[kx_devices] no {} made: {} channels asked, at most {} taken",
                  common::device::kinds::as_str(message.mapping.type), message.mapping.size, max_channels);
    return std::nullopt;
  }
  auto device = kind->create(message);
  if (!device) return std::nullopt;
  // Recording is set after create, so the message's defaults override the kind's own starting
  // flags.
  device->update_recordable(message.defaults.record);
  return DeviceObj{std::move(device)};
}

}  // namespace kx_devices
