#pragma once
// The WebSocket server the Websocket thread runs, behind one call.

#include <expected>
#include <memory>
#include <string>

#include "kx-app/app/shutdown_handle.h"
#include "kx-core/kx-app-lib/server/host/own_names.h"
#include "kx-core/kx-app-lib/server/session/cookie_session.h"
#include "kx-core/kx-app-lib/state/app_state.h"

namespace app {

// Runs the WebSocket server until it is stopped through `handle`; its start error otherwise.
// `key` is the process's session key, the one the HTTP server seals the "sessionid" cookie with;
// `own` the hub's names, the ones the HTTP server answers to.
std::expected<void, std::string> ws_body(kx_app_lib::state::AppState state,
                                         const kx_app_lib::server::session::SealingKey& key,
                                         std::shared_ptr<const kx_app_lib::server::host::OwnOrigin> own,
                                         ServerShutdownHandle handle);

}  // namespace app
