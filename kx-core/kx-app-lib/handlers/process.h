#pragma once
// What a recipe process says about itself over the TCP socket: its process id and its status.

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/handlers/handler_message.h"
#include "kx-core/kx-app-lib/handlers/handler_response.h"

namespace kx_app_lib::handlers::process {

// Accepts only the process the hub spawned for the user, or a descendant of it, and only from a
// client whose socket belongs to that process tree; otherwise `ResponseError` `Unauthorized` and
// nothing is stored or killed. With `force_kill_on_queue`, a different process stored before is
// killed first. The recipe's prompt, input and user parameters are reset.
error::Result<HandlerResponse> handle_register_process(const HandlerMessage& message);

// One of the status texts, exactly, sets the status; any other text is acknowledged and ignored.
error::Result<HandlerResponse> handle_update_process_status(const HandlerMessage& message);

}  // namespace kx_app_lib::handlers::process
