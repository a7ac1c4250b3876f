/*
 * Assembles and starts the HTTP server. Registrations are collected by chaining rvalue-qualified
 * calls on Server, and run() turns them into a running server. run checks that state was
 * registered, chooses the session key, opens the database pool and supplies a default own origin.
 * It then freezes everything in one Shared, which a factory captures. The server calls that
 * factory for each io_context, and build_app gives each App its own started job queue.
 */
#include "kx-core/kx-app-lib/server/server.h"

#include <fmt/format.h>

#include <boost/asio/io_context.hpp>

#include "kx-core/kx-app-lib/jobs/memory_queue.h"
#include "kx-core/kx-app-lib/server/session/session_key.h"
#include "kx-core/kx-app-lib/server/utils/static_files.h"
#include "kx-core/kx-db/pool.h"

namespace kx_app_lib::server {

namespace {

// What every worker's application shares, read-only once the server runs.
struct Shared {
  std::vector<RouteConfigurator> routes;
  std::vector<JobConfigurator> jobs;
  std::vector<JobHook> job_hooks;
  state::AppState state;
  session::SealingKey key;
  kx_db::Pool db;
  // Every App points at this same object, so the port that run stores after start reaches all of
  // them.
  std::shared_ptr<const host::OwnOrigin> own;
};

// Runs once per io_context, so each App gets its own job queue and its own JobState, both backed
// by the one shared pool.
std::shared_ptr<const http::App> build_app(const Shared& shared) {
  auto app = std::make_shared<http::App>();
  app->sealing_key = shared.key;
  app->own = shared.own;
  app->data.db = shared.db;
  for (const auto& configure : shared.routes) configure(app->routes);
  app->static_dir = utils::static_handler();

  auto queue = std::make_shared<jobs::MemoryJobQueue>(worker_job_config(shared.jobs),
                                                      jobs::JobState::create("JobState", shared.db));
  // Hooks receive the handle before the queue is started.
  for (const auto& hook : shared.job_hooks) hook(queue->handle());
  queue->start();
  app->data.jobs = queue->handle();
  app->data.state = shared.state;
  // The App otherwise holds only the handle; keep_alive keeps the queue alive as long as the App.
  app->keep_alive = queue;
  return app;
}

}  // namespace

jobs::JobConfig worker_job_config(const std::vector<JobConfigurator>& configurators) {
  jobs::JobConfig config;
  // Configurators apply in registration order, each receiving the previous result. The default
  // queue's worker count is set after all of them.
  for (const auto& configure : configurators) config = configure(std::move(config));
  return jobs::set_workers(std::move(config), jobs::kDefaultQueue, kDefaultQueueWorkers);
}

std::string to_string(const ServerError& error) {
  // Only Bind errors carry an I/O error code worth appending.
  if (error.kind == ServerError::Kind::Bind) return fmt::format("{}: {}", error.text, error.io.message());
  return error.text;
}

// Each register call works only on an rvalue and returns the moved Server, so calls chain up to
// run().
Server Server::register_state(state::AppState app_state) && {
  state = std::move(app_state);
  return std::move(*this);
}
Server Server::register_routes(RouteConfigurator configure) && {
  routes.push_back(std::move(configure));
  return std::move(*this);
}
Server Server::register_jobs(JobConfigurator configure) && {
  jobs.push_back(std::move(configure));
  return std::move(*this);
}
Server Server::register_job_hook(JobHook hook) && {
  job_hooks.push_back(std::move(hook));
  return std::move(*this);
}
Server Server::register_session_key(session::SealingKey sealing_key) && {
  key = std::move(sealing_key);
  return std::move(*this);
}
Server Server::register_own_origin(std::shared_ptr<host::OwnOrigin> own_origin) && {
  own = std::move(own_origin);
  return std::move(*this);
}

std::expected<std::shared_ptr<http::RunningServer>, ServerError> Server::run() && {
  // State is the one registration that run requires.
  if (!state) return std::unexpected(ServerError{ServerError::Kind::MissingState, "Missing AppState", {}});
  const auto settings = state->settings();
  // A registered key takes precedence; otherwise the key is derived from the settings' secret key.
  auto chosen = key ? std::expected<session::SealingKey, session::SessionError>(*key)
                     : session::session_key_for_run(settings->secret_key());
  if (!chosen) {
    return std::unexpected(
        ServerError{ServerError::Kind::SessionKey, std::string(session::text(chosen.error())), {}});
  }
  auto db = kx_db::Pool::open_url(settings->database_url());
  if (!db) {
    return std::unexpected(ServerError{ServerError::Kind::Database,
                                       "Unable to connect to database! " + kx_db::to_string(db.error()), {}});
  }
  if (!own) {
    // The default origin uses the machine names from the deployment settings and the configured
    // HTTP port.
    own = std::make_shared<host::OwnOrigin>(host::machine_names(settings->deployment.hub_names),
                                            settings->servers.http.port);
  }
  auto shared = std::make_shared<const Shared>(
      Shared{std::move(routes), std::move(jobs), std::move(job_hooks), *state, *chosen, std::move(*db), own});

  http::ServerConfig config{settings->servers.http.ip, settings->servers.http.port, kHttpWorkers};
  auto running = http::RunningServer::start(
      [shared](boost::asio::io_context&) { return build_app(*shared); }, config);
  if (!running) {
    return std::unexpected(ServerError{ServerError::Kind::Bind, "Unable to bind " + settings->http_bind_to(),
                                       running.error()});
  }
  // An ephemeral port is known only now; no client has it yet.
  if (own->port() == 0) own->http_port.store((*running)->port());
  return std::shared_ptr<http::RunningServer>(std::move(*running));
}

}  // namespace kx_app_lib::server
