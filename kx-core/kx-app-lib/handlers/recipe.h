#pragma once
// The recipe requests of the front-end (run, pause, e-stop, kill) and the recipe's own pause.
// The front-end tells a running recipe what happened to it through the "recipe_status" notice.

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/handlers/handler_message.h"
#include "kx-core/kx-app-lib/handlers/handler_response.h"

namespace kx_app_lib::handlers::recipe {

// Over the WebSocket: ["recipe_status","\"<request>\""] to every recipe client of the user that
// asked for that kind. Over TCP: nothing (the recipe acted itself). `KxEvents` when the bus has
// no receiver.
error::Result<void> handle_emit_recipe_status_to_tcp_client(common::types::user::UserId user, bool is_websocket,
                                                            const state::AppState& state,
                                                            kx_events::request::Request request);

// Continues a paused recipe; after an e-stop the first run only offers the devices' resume
// actions to confirm, and the forced run re-issues the chosen ones before it continues.
error::Result<HandlerResponse> handle_run_recipe(const HandlerMessage& message);
error::Result<HandlerResponse> handle_pause_recipe(const HandlerMessage& message);
// Stops the recipe (not killed) and the user's devices.
error::Result<HandlerResponse> handle_estop_recipe(const HandlerMessage& message);
error::Result<HandlerResponse> handle_kill_recipe(const HandlerMessage& message);

}  // namespace kx_app_lib::handlers::recipe
