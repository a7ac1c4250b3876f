#pragma once
// Requests on one user's devices: a device action, reading a device or its live values, clearing
// the device recordables, and the notice that a lab device went missing.

#include <cstdint>

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/handlers/handler_message.h"
#include "kx-core/kx-app-lib/handlers/handler_response.h"
#include "kx-core/kx-app-lib/state/app_state.h"

namespace kx_app_lib::handlers::devices {

// Routes the payload to the addressed device and broadcasts its frames, in order. When the
// device's record changed, a detached task pushes it to the user's room as "get_device"; that
// push can reach the bus before, between or after the frames. Answers the acknowledgement, or
// nothing when no device was addressed.
error::Result<HandlerResponse> handle_device_action(const HandlerMessage& message);
// "get_device" with the device object; nothing for an unknown id.
error::Result<HandlerResponse> handle_get_device(const HandlerMessage& message);
// "get_device_live" with {device_id, live, user_id}; nothing for an unknown id.
error::Result<HandlerResponse> handle_get_device_live(const HandlerMessage& message);
// Broadcasts ClearDeviceRecordables for the background worker; no answer.
error::Result<HandlerResponse> handle_clear_device_recordable(const HandlerMessage& message);
// Pushes "missing_lab_device" {device_id, user_id "L"} to the lab user's room.
error::Result<HandlerResponse> handle_missing_lab_device(std::uint8_t device_id, const state::AppState& state);

}  // namespace kx_app_lib::handlers::devices
