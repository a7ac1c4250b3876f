#pragma once
// The layout editor's container edits.

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/handlers/handler_message.h"
#include "kx-core/kx-app-lib/handlers/handler_response.h"

namespace kx_app_lib::handlers::containers {

// Applies each record of the "containers" object in ascending key order, then pushes the whole
// container list as "updated_containers". A non-object is "Invalid Container Update Data" with
// nothing changed; a failing record ends the request, the records before it stay applied.
error::Result<HandlerResponse> handle_update_containers(const HandlerMessage& message);

}  // namespace kx_app_lib::handlers::containers
