#include "kx-app/app/threads.h"

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <spdlog/spdlog.h>

#include "kx-app/api/routes.h"
#include "kx-app/app/hal_body.h"
#include "kx-app/app/ws_body.h"
#include "kx-app/jobs/jobs.h"
#include "kx-core/kx-app-lib/server/server.h"
#include "kx-core/kx-app-lib/server/session/session_key.h"

namespace app {

namespace asio = boost::asio;
using kx_app_lib::state::AppState;

namespace {

template <class Service>
ServiceThread start(std::string_view name, Service service) {
  ServiceThread started;
  started.thread = std::thread([name, service = std::move(service), done = started.done]() mutable {
    auto result = service();
    if (!result) spdlog::default_logger()->clone("app")->error("Error spawning {} thread: {}", name, result.error());
    done->store(true);
  });
  return started;
}

}  // namespace

std::expected<void, std::string> hal(AppState state) {
  // One thread runs the device runtime's loop: its waits race sources on a single-threaded loop.
  // The loop is never destroyed: other threads (a bus sender waking one of its waits) may still
  // hold its executor when the runtime has ended, and it must outlive them; the process's end
  // releases it.
  auto* loop = new asio::io_context(1);  // NOLINT: deliberately kept for the process's life
  std::optional<std::expected<void, std::error_code>> outcome;
  asio::co_spawn(*loop, hal_body(std::move(state)), [&](std::exception_ptr failed, std::expected<void, std::error_code> result) {
    if (failed) {
      try {
        std::rethrow_exception(failed);
      } catch (const std::exception& e) {
        outcome = std::unexpected(std::make_error_code(std::errc::io_error));
        spdlog::default_logger()->clone("app")->error("Device runtime failed: {}", e.what());
      }
    } else {
      outcome = std::move(result);
    }
    // Tasks the runtime left behind are not run any further.
    loop->stop();
  });
  loop->run();
  if (outcome && !*outcome) return std::unexpected(debug_string(outcome->error()));
  return {};
}

std::expected<void, std::string> server(AppState state, const SessionKeyChoice& key,
                                        std::shared_ptr<kx_app_lib::server::host::OwnOrigin> own,
                                        ServerShutdownHandle handle) {
  if (!key) return std::unexpected(std::string(kx_app_lib::server::session::text(key.error())));
  auto running = kx_app_lib::server::Server::create()
                     .register_state(std::move(state))
                     .register_session_key(*key)
                     .register_own_origin(std::move(own))
                     .register_jobs(jobs::configure)
                     .register_job_hook(jobs::on_start)
                     .register_routes(api::configure)
                     .run();
  if (!running) return std::unexpected(kx_app_lib::server::to_string(running.error()));
  std::shared_ptr<kx_app_lib::server::http::RunningServer> server = *running;
  handle.register_stop([server] { server->stop(); });
  server->wait();
  return {};
}

std::expected<void, std::string> ws(AppState state, const SessionKeyChoice& key,
                                    std::shared_ptr<const kx_app_lib::server::host::OwnOrigin> own,
                                    ServerShutdownHandle handle) {
  if (!key) return std::unexpected(std::string(kx_app_lib::server::session::text(key.error())));
  return ws_body(std::move(state), *key, std::move(own), std::move(handle));
}

ServiceThreads launch(const AppState& state, const ServerShutdownHandle& http, const ServerShutdownHandle& websocket) {
  // Chosen here, once, so that a temporary key (no usable setting) is the same for both servers.
  const SessionKeyChoice key = kx_app_lib::server::session::session_key_for_run(state.settings()->secret_key());
  // Found once, so that both servers take the same names for the hub's own.
  const auto settings = state.settings();
  auto own = std::make_shared<kx_app_lib::server::host::OwnOrigin>(
      kx_app_lib::server::host::machine_names(settings->deployment.hub_names), settings->servers.http.port);
  ServiceThreads threads;
  threads.hal = start("HAL", [state] { return hal(state); });
  threads.server = start("Server", [state, key, own, http] { return server(state, key, own, http); });
  threads.ws = start("Websocket", [state, key, own, websocket] { return ws(state, key, own, websocket); });
  return threads;
}

}  // namespace app
