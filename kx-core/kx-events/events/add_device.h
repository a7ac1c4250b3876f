#pragma once

#include "kx-core/kx-events/events/messages.h"
#include "kx-core/kx-events/request/messages.h"

namespace common::system {
struct SystemSettings;
}

namespace kx_events::events::messages {

// The add-device event of an add-device request: the requesting owner, the mapping of the named
// kind (the unknown mapping for an unknown name), the request's name and interface, and whether
// new devices record by default. No device id, virtual device id or JSON record.
AddDeviceMessage add_device_from_request(UserId user_id, const request::messages::AddDeviceMessage& request,
                                         bool default_record);
AddDeviceMessage add_device_from_request(UserId user_id, const request::messages::AddDeviceMessage& request,
                                         const common::system::SystemSettings& settings);

}  // namespace kx_events::events::messages
