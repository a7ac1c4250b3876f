#pragma once
// Requests on one user's PID controllers. Each pushes its result to the user's room; a request
// from a recipe process is also answered to that process with the same data, carried as a JSON
// string, before the path acknowledges it.

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/handlers/handler_message.h"
#include "kx-core/kx-app-lib/handlers/handler_response.h"

namespace kx_app_lib::handlers::pid {

// Controllers made before a failing entry stay in the list; the failure is answered, not pushed.
error::Result<HandlerResponse> handle_create_pid_controllers(const HandlerMessage& message);
error::Result<HandlerResponse> handle_update_pid_controllers(const HandlerMessage& message);
error::Result<HandlerResponse> handle_remove_pid_controllers(const HandlerMessage& message);

}  // namespace kx_app_lib::handlers::pid
