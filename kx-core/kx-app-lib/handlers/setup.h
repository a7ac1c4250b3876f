#pragma once
// Requests on a user's setup as a whole: the small setup view, clearing it, and deleting devices,
// connections and containers by id.

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/handlers/handler_message.h"
#include "kx-core/kx-app-lib/handlers/handler_response.h"

namespace kx_app_lib::handlers::setup {

// "get_setup" with {"connections", "containers", "devices"}; the payload is not read.
error::Result<HandlerResponse> handle_get_setup(const HandlerMessage& message);
// Empties the setup's lists (the PID controllers and the recipe stay), stamps the session and
// acknowledges.
error::Result<HandlerResponse> handle_clear_setup(const HandlerMessage& message);

// Each deletes the listed ids one by one (an absent or repeated id is no error and stamps the
// session all the same), then pushes every listed id with the session's latest time stamp.
error::Result<HandlerResponse> handle_delete_devices(const HandlerMessage& message);
error::Result<HandlerResponse> handle_delete_connections(const HandlerMessage& message);
error::Result<HandlerResponse> handle_delete_containers(const HandlerMessage& message);

}  // namespace kx_app_lib::handlers::setup
