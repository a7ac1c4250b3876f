#pragma once

// Device data from the device runtime queue: each message goes to the device model it belongs
// to, in a task of its own, so that a slow model holds up neither the dispatcher nor the queue.

#include <cstdint>
#include <optional>
#include <vector>

#include "kx-bg/src/device_hal/context.h"
#include "kx-core/common/interface/message.h"
#include "kx-core/kx-types/device/device_list.h"
#include "kx-core/kx-types/recordable/update.h"

namespace kx_bg::device_hal {

using common::interface::InterfaceMessage;
using common::types::user::UserId;

// Whose device a message addresses: wire transports name the user themselves, the peripheral
// ports are the lab's. Ticks and virtual messages address nobody.
struct Addressee {
  UserId owner;
  std::uint8_t device_id = 0;

  friend bool operator==(const Addressee&, const Addressee&) = default;
};
std::optional<Addressee> addressee_of(const InterfaceMessage& message);

// Logs the list, then starts one task per message that addresses a device.
void on_interface_data(const Context& context, const std::vector<InterfaceMessage>& messages);

// The work for one message: the device takes it in under its write lock; a change is pushed as
// "get_device" to the owner, further messages go back on the queue as one event.
void take_in_message(const Context& context, const kx_types::device::DeviceList& devices, UserId owner,
                     std::uint8_t device_id, const InterfaceMessage& message);

// Publishes a device's recorded values as DeviceRecordableUpdated on the bus.
kx_types::recordable::RecordablePublisher publisher(BusSender bus);

}  // namespace kx_bg::device_hal
