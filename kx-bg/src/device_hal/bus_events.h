#pragma once

// DeviceHal's handling of the bus events that change a user's devices or stored values. The
// `on_*` functions run in the dispatcher's loop and hand the work to a task of its own (a
// device's recorded values, sent on every tick, are stored at once); the other functions are
// that work.

#include <cstdint>
#include <vector>

#include "kx-bg/src/device_hal/context.h"
#include "kx-core/kx-events/events/messages.h"
#include "kx-core/kx-param/param.h"
#include "kx-core/kx-param/stored_params.h"
#include "kx-core/kx-types/device/device_list.h"

namespace kx_bg::device_hal {

namespace messages = kx_events::events::messages;

void on_add_device(const Context& context, const messages::AddDeviceMessage& message);
void on_delete_device(const Context& context, const messages::DeleteDeviceMessage& message);
void on_device_recordable_updated(const Context& context, const messages::DeviceRecordableUpdatedMessage& message);
void on_user_recordable_updated(const Context& context, const messages::UserRecordableUpdatedMessage& message);
// Disables the user's PID controllers at once, then e-stops the user's devices in a task.
void on_estop(const Context& context, const messages::EstopMessage& message);
void on_missing_device(const Context& context, std::uint8_t device_id);

// Adds a built device (a requested id replaces what holds it; else the lowest free id) and lets
// it bring its dependents; a failure is logged.
void add_device(kx_types::device::DeviceList devices, kx_types::device::DeviceObj device,
                const messages::AddDeviceMessage& message);
// Removes the device and its dependents; an unknown id changes nothing.
void delete_device(kx_types::device::DeviceList devices, std::uint8_t device_id);

// Stores each object entry of the message's data under its device id: members [time, value, ...]
// with an integer time stamp that fits 64 bits are kept, anything else skipped; an entry that is
// not an object is logged and skipped.
void store_device_values(const kx_param::StoredDeviceParamsList& store,
                         const messages::DeviceRecordableUpdatedMessage& message);
// Stores each parameter's value at its own time stamp, or at `now_millis` when it has none.
void store_user_values(const kx_param::StoredParamsList& store, const std::vector<kx_param::Param>& params,
                       std::int64_t now_millis);

// Removes a lab device that stopped answering and tells the lab user's room.
void remove_missing_lab_device(const kx_app_lib::state::AppState& state, std::uint8_t device_id);

}  // namespace kx_bg::device_hal
