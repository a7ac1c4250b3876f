/*
 * Builds the bus's add-device event from a parsed add-device request. The settings overload only
 * looks up whether new devices record by default and forwards that flag to the bool overload.
 */
#include "kx-core/kx-events/events/add_device.h"

#include "kx-core/common/system/system_settings.h"

namespace kx_events::events::messages {

AddDeviceMessage add_device_from_request(UserId user_id, const request::messages::AddDeviceMessage& request,
                                         bool default_record) {
  // Only the request's type name, size and kind feed the mapping. The device id stays empty, so
  // the first free id is used, and no virtual owner or JSON record is set.
  return AddDeviceMessage{
      .user_id = user_id,
      .device_id = std::nullopt,
      .mapping = common::device::make_mapping(request.device_type, request.size, request.kind),
      .name = request.name,
      .interface = request.interface,
      .defaults = CreationDefault{.record = default_record},
      .virtual_device_id = std::nullopt,
      .json = std::nullopt,
  };
}

AddDeviceMessage add_device_from_request(UserId user_id, const request::messages::AddDeviceMessage& request,
                                         const common::system::SystemSettings& settings) {
  return add_device_from_request(user_id, request, common::system::settings::default_record(settings.settings));
}

}  // namespace kx_events::events::messages
