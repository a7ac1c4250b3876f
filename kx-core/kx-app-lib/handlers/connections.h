#pragma once
// The layout editor's new tubing connections.

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/handlers/handler_message.h"
#include "kx-core/kx-app-lib/handlers/handler_response.h"

namespace kx_app_lib::handlers::connections {

// Adds the connection under the lowest free id from 0 and pushes "created_connections" with it
// and the session's time stamp (read, not set). A connection removed before it could be read
// back is not pushed.
error::Result<HandlerResponse> handle_create_connection(const HandlerMessage& message);

}  // namespace kx_app_lib::handlers::connections
