#pragma once

// Debug renderings of the records DeviceHal names in its log lines.

#include <string>

#include "kx-core/common/device/kinds.h"
#include "kx-core/kx-events/events/messages.h"

namespace kx_bg::device_hal {

// "DeviceMapping { size: 1, type: PeristalticPump, kind: 0 }"
std::string debug_string(const common::device::DeviceMapping& mapping);
// "DeviceRecordableUpdatedMessage { user_id: User(1), device_id: 3, data: {3: <json>} }"
std::string debug_string(const kx_events::events::messages::DeviceRecordableUpdatedMessage& message);
// "RxTcpSocketMessage { client_address: 127.0.0.1:5000, user_id: Lab, data: \"...\" }"
std::string debug_string(const kx_events::events::messages::RxTcpSocketMessage& message);

}  // namespace kx_bg::device_hal
