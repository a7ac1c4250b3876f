#pragma once
// The WebSocket service: a listener on one address, worker threads that host the sessions they
// accept (each with its own job queue), and the main loop where the rooms actor and every push
// task run.
//
//   auto running = kx_ws::server::Server::create().register_state(state).register_jobs(configure).run(key);
//   handle.register_stop(...running->stop()...);
//   running->wait();

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kx-core/common/types/user.h"
#include "kx-core/kx-app-lib/jobs/job_config.h"
#include "kx-core/kx-app-lib/server/host/own_names.h"
#include "kx-core/kx-app-lib/server/session/cookie_session.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-db/pool.h"
#include "kx-core/kx-util/listen/bind_log.h"
#include "kx-ws/server/connection_slots.h"
#include "kx-ws/server/ws_server.h"

namespace kx_ws::server {

using JobConfigurator = std::function<kx_app_lib::jobs::JobConfig(kx_app_lib::jobs::JobConfig)>;

// What the service gives a client that does not finish, and how many sockets it holds at once.
struct EdgeLimits {
  // A browser sends its upgrade request in one piece right after connecting; 10 s leaves room for
  // a slow link and a proxy in between, and a socket that sends half of it is freed soon.
  std::chrono::milliseconds upgrade_deadline{std::chrono::seconds(10)};
  // Ping after 30 s of silence, close after 60 s: a browser answers a ping at once, a Wi-Fi stall
  // of some seconds survives it, and a ping every 30 s keeps an idle socket open through a reverse
  // proxy or a NAT (nginx drops a proxied socket silent for 60 s).
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  // An accept that failed for want of descriptors (EMFILE, ENFILE) or kernel memory is tried again
  // after this: the listener stays readable while the backlog waits, so retrying at once spins a
  // core; a tenth of a second answers the waiting client soon after descriptors come free.
  std::chrono::milliseconds accept_backoff{100};
  // A lab has a few browsers, one socket per tab: 512 sockets is far beyond that and half the
  // process's default 1024 descriptors, which the HTTP server, the database and the devices share.
  // 256 from one address: every browser behind one NAT or a reverse proxy on the board (all of
  // them one peer) still gets in beside a couple of hundred sockets a hostile local client holds.
  // At either cap a newcomer displaces a socket that has not joined a room (connection_slots.h).
  ConnectionCaps caps;
  // A listener that cannot bind at the start binds again this often, and says so in the log at
  // most once a reminder period (kx-core/kx-util/listen/bind_again.h).
  kx_util::listen::BindTiming bind_again{};
};

struct ServiceConfig {
  // An IP literal or a host name; the first address it resolves to that binds is listened on.
  std::string address = "127.0.0.1";
  std::uint16_t port = 8080;  // 0: an ephemeral port
  std::size_t workers = 0;    // 0: one per CPU the process may run on, 2 when unknown
  Intervals intervals;
  std::optional<kx_app_lib::server::session::SealingKey> key;
  kx_db::Pool db;
  std::vector<JobConfigurator> jobs;
  EdgeLimits limits;
  // The hub's names and front-end origin; without them every upgrade is refused.
  std::shared_ptr<const kx_app_lib::server::host::OwnOrigin> own;
};

class RunningService {
 public:
  // Starts the workers and the main loop and binds the listener. An address that cannot be bound
  // yet (a port held for a moment by an outgoing connection, a name that does not resolve) fails
  // nothing: the service runs and binds again every `limits.bind_again.interval` until it can
  // (`port` is 0 meanwhile) or it is stopped; the log says the first failure, a reminder at most
  // once a minute and "WebSocket server listening on: " once bound.
  static std::expected<std::unique_ptr<RunningService>, std::error_code> start(kx_app_lib::state::AppState state,
                                                                              ServiceConfig config);
  ~RunningService();
  RunningService(const RunningService&) = delete;
  RunningService& operator=(const RunningService&) = delete;

  // The bound port; 0 while the service has not bound yet.
  std::uint16_t port() const;
  // Closes the listener and every session, then joins the threads; safe to call more than once.
  void stop();
  void wait();

  std::size_t worker_count() const;
  // Accepts that failed since the start (each tried again after the back-off when it was for want
  // of descriptors), and sockets refused at a cap; for tests and diagnostics.
  std::uint64_t failed_accepts() const;
  std::uint64_t refused_connections() const;
  // Sockets open now, upgrades in progress included.
  std::size_t open_connections() const;
  // Sockets closed to make room for a newcomer at a cap.
  std::uint64_t displaced_connections() const;

  // Read on the main loop, for tests and diagnostics.
  std::vector<common::types::user::UserId> rooms() const;
  std::size_t session_count(common::types::user::UserId room) const;
  bool has_tasks(common::types::user::UserId room) const;

  struct State;

 private:
  explicit RunningService(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

struct ServiceError {
  enum class Kind : std::uint8_t { MissingState, Database, Bind };
  Kind kind = Kind::Bind;
  std::string text;
};

// The service builder of the Websocket thread.
struct Server {
  std::vector<JobConfigurator> jobs;
  std::optional<kx_app_lib::state::AppState> state;

  static Server create() { return {}; }
  Server register_state(kx_app_lib::state::AppState app_state) &&;
  Server register_jobs(JobConfigurator configure) &&;
  // Binds servers.ws from the state's settings, opens the pool and starts; `key` is the
  // process's cookie key (the one the HTTP server seals with).
  // `own`: the hub's names, shared with the HTTP server; found on the machine and in the settings
  // when none is given.
  std::expected<std::unique_ptr<RunningService>, ServiceError> run(
      std::optional<kx_app_lib::server::session::SealingKey> key,
      std::shared_ptr<const kx_app_lib::server::host::OwnOrigin> own = nullptr) &&;
};

}  // namespace kx_ws::server
