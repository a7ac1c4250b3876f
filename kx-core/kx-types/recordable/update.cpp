/*
 * Publishes a device's recorded stream as one update. An empty stream is skipped; otherwise the
 * stream is turned into JSON and handed to the publisher keyed by the device id. Any failure is
 * only logged.
 */
#include "kx-core/kx-types/recordable/update.h"

#include <spdlog/spdlog.h>

namespace kx_types::recordable {

void update_recordable_from_stream(RecordableStream stream, const common::device::DeviceBase& base,
                                   RecordablePublisher publish) {
  if (!stream.has_data()) return;
  auto json = stream.to_json();
  if (!json) {
    spdlog::error("[kx_types::recordable] Error converting DeviceRecordable stream to JSON {}",
                  error::debug_string(json.error()));
    return;
  }
  // An empty publisher function cannot be called, so it is checked before the update is built.
  if (!publish) {
    spdlog::error("[kx_types::recordable] Error sending GlobalEvent::DeviceRecordableUpdated event: no receiver");
    return;
  }
  DeviceRecordableUpdate update{base.user_id, {}, base.device_id};
  update.data.emplace(base.device_id, std::move(*json));
  if (auto sent = publish(std::move(update)); !sent) {
    spdlog::error("[kx_types::recordable] Error sending GlobalEvent::DeviceRecordableUpdated event: {}", sent.error());
  }
}

}  // namespace kx_types::recordable
