#include "kx-app/app/ws_body.h"

#include <memory>

#include "kx-app/jobs/jobs.h"
#include "kx-core/kx-app-lib/server/session/session_key.h"
#include "kx-ws/server/service.h"

namespace app {

std::expected<void, std::string> ws_body(kx_app_lib::state::AppState state, ServerShutdownHandle handle) {
  // The same setting gives the same key as the HTTP server's, so a login's cookie opens here.
  auto key = kx_app_lib::server::session::session_key_for_run(state.settings()->secret_key());
  std::optional<kx_app_lib::server::session::SealingKey> sealing;
  if (key) sealing = *key;
  auto running = kx_ws::server::Server::create().register_state(std::move(state)).register_jobs(jobs::configure).run(sealing);
  if (!running) return std::unexpected(running.error().text);
  std::shared_ptr<kx_ws::server::RunningService> service = std::move(*running);
  handle.register_stop([service] { service->stop(); });
  service->wait();
  return {};
}

}  // namespace app
