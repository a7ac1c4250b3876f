/*
 * Builds the WebSocket service from the state, the job kinds, the key and the own names, then
 * blocks the calling thread in wait until the service is stopped. The stop function is registered
 * only after run succeeds, so after a failed start the handle stays empty and its shutdown does
 * nothing.
 */
#include "kx-app/app/ws_body.h"

#include <memory>

#include "kx-app/jobs/jobs.h"
#include "kx-ws/server/service.h"

namespace app {

std::expected<void, std::string> ws_body(kx_app_lib::state::AppState state,
                                         const kx_app_lib::server::session::SealingKey& key,
                                         std::shared_ptr<const kx_app_lib::server::host::OwnOrigin> own,
                                         ServerShutdownHandle handle) {
  auto running = kx_ws::server::Server::create()
                     .register_state(std::move(state))
                     .register_jobs(jobs::configure)
                     .run(key, std::move(own));
  if (!running) return std::unexpected(running.error().text);
  std::shared_ptr<kx_ws::server::RunningService> service = std::move(*running);
  handle.register_stop([service] { service->stop(); });
  service->wait();
  return {};
}

}  // namespace app
