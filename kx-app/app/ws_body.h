#pragma once
// The WebSocket server the Websocket thread runs, behind one call.

#include <expected>
#include <string>

#include "kx-app/app/shutdown_handle.h"
#include "kx-core/kx-app-lib/state/app_state.h"

namespace app {

// Runs the WebSocket server until it is stopped through `handle`; its start error otherwise.
std::expected<void, std::string> ws_body(kx_app_lib::state::AppState state, ServerShutdownHandle handle);

}  // namespace app
