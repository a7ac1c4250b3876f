#pragma once
// Broadcasting a device's recorded values. The event bus lives above this library, so the
// caller hands in a publisher that puts the update on the bus (as the device-recordable-updated
// event) and answers the bus's send error, if any, as its debug text.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "kx-core/common/device/base.h"
#include "kx-core/common/types/user.h"
#include "kx-core/kx-types/recordable/stream.h"

namespace kx_types::recordable {

// The payload of the device-recordable-updated event.
struct DeviceRecordableUpdate {
  common::types::user::UserId user_id;
  std::map<std::uint8_t, nlohmann::json> data;  // exactly one entry: the device id to its stream JSON
  std::uint8_t device_id = 0;

  friend bool operator==(const DeviceRecordableUpdate&, const DeviceRecordableUpdate&) = default;
};

using RecordablePublisher = std::function<std::expected<void, std::string>(DeviceRecordableUpdate)>;

// Publishes the stream when it holds data; a conversion or send failure is logged and dropped,
// since the device update that produced the values stands either way.
void update_recordable_from_stream(RecordableStream stream, const common::device::DeviceBase& base,
                                   RecordablePublisher publish);

}  // namespace kx_types::recordable
