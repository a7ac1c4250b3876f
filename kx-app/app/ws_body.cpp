#include "kx-app/app/ws_body.h"

#include <spdlog/spdlog.h>

namespace app {

// PLACEHOLDER until the WebSocket server lands: replace the body below by its start (with the
// state and app::jobs::configure), `handle.register_stop(...)` once it runs, and the wait for its
// end. Meanwhile the thread ends at once; the manager finds no server to stop.
std::expected<void, std::string> ws_body(kx_app_lib::state::AppState, ServerShutdownHandle) {
  spdlog::default_logger()->clone("app")->warn("WebSocket server not built in: the Websocket thread ends");
  return {};
}

}  // namespace app
