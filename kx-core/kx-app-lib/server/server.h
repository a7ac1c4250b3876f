#pragma once
// The HTTP server of the process, assembled by the Server thread:
//
//   auto running = Server::create()
//                      .register_state(state)
//                      .register_jobs(app::jobs::configure)
//                      .register_job_hook(app::jobs::on_start)
//                      .register_routes(configure_routes)
//                      .run();
//
// `run` binds the settings' HTTP address, chooses the session key, opens the connection pool and
// starts 4 workers. Each worker gets its own application: the shared pool, the routes, the static
// files after them, and a job queue of its own running on the worker's thread ("default" with 8
// job workers, whatever the job registrations said).

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kx-core/kx-app-lib/jobs/job_config.h"
#include "kx-core/kx-app-lib/jobs/job_queue.h"
#include "kx-core/kx-app-lib/server/host/own_names.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"
#include "kx-core/kx-app-lib/server/http/server.h"
#include "kx-core/kx-app-lib/server/session/cookie_session.h"
#include "kx-core/kx-app-lib/state/app_state.h"

namespace kx_app_lib::server {

using RouteConfigurator = std::function<void(router::Router<http::Handler>&)>;
using JobConfigurator = std::function<jobs::JobConfig(jobs::JobConfig)>;
using JobHook = std::function<void(const jobs::JobQueueHandle&)>;

inline constexpr std::size_t kHttpWorkers = 4;
inline constexpr std::size_t kDefaultQueueWorkers = 8;

struct ServerError {
  enum class Kind : std::uint8_t { MissingState, SessionKey, Database, Bind };
  Kind kind = Kind::Bind;
  std::string text;      // "Missing AppState", "Unable to connect to database! …"
  std::error_code io;    // Bind only
};
std::string to_string(const ServerError& error);

// The job configuration of one worker's queue: the configurators applied in order, then "default"
// set to 8 job workers.
jobs::JobConfig worker_job_config(const std::vector<JobConfigurator>& configurators);

struct Server {
  std::vector<RouteConfigurator> routes;
  std::vector<JobConfigurator> jobs;
  std::vector<JobHook> job_hooks;
  std::optional<state::AppState> state;
  // The process's session key when it is chosen outside (shared with the WebSocket server);
  // otherwise run() chooses one from the settings.
  std::optional<session::SealingKey> key;
  // The hub's names when they are decided outside (shared with the WebSocket server); otherwise
  // run() finds them on the machine and in the settings. A port of 0 is set to the bound port.
  std::shared_ptr<host::OwnOrigin> own;

  static Server create() { return {}; }

  Server register_state(state::AppState app_state) &&;
  Server register_routes(RouteConfigurator configure) &&;
  Server register_jobs(JobConfigurator configure) &&;
  Server register_job_hook(JobHook hook) &&;
  Server register_session_key(session::SealingKey sealing_key) &&;
  Server register_own_origin(std::shared_ptr<host::OwnOrigin> own_origin) &&;

  // The running server (wait() returns once it is stopped) or why it did not start; nothing runs
  // after a failure.
  std::expected<std::shared_ptr<http::RunningServer>, ServerError> run() &&;
};

}  // namespace kx_app_lib::server
