#pragma once
// The three service threads: HAL (device runtime), Server (HTTP) and Websocket. Each runs its
// service and, when the service fails, logs "Error spawning <name> thread: <error>" and ends; a
// thread is never restarted.

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "kx-app/app/shutdown_handle.h"
#include "kx-core/kx-app-lib/server/host/own_names.h"
#include "kx-core/kx-app-lib/server/session/cookie_session.h"
#include "kx-core/kx-app-lib/state/app_state.h"

namespace app {

// A started thread that can tell whether it has finished; released without joining.
struct ServiceThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);

  bool finished() const { return done->load(); }
  void release() {
    if (thread.joinable()) thread.detach();
  }
};

struct ServiceThreads {
  ServiceThread hal;
  ServiceThread server;
  ServiceThread ws;
};

// The HAL thread's service: the device runtime on an event loop of its own until it returns.
std::expected<void, std::string> hal(kx_app_lib::state::AppState state);

// The process's session key, chosen once: the HTTP server seals the "sessionid" cookie with it and
// the WebSocket server opens that cookie at the upgrade with the same key.
using SessionKeyChoice = std::expected<kx_app_lib::server::session::SealingKey, kx_app_lib::server::session::SessionError>;

// The Server thread's service: the HTTP server with the jobs and the route table; its stop
// function goes into `handle` once it runs; returns when it has been stopped.
// `own`: the hub's names and front-end origin, found once and shared by both servers.
std::expected<void, std::string> server(kx_app_lib::state::AppState state, const SessionKeyChoice& key,
                                        std::shared_ptr<kx_app_lib::server::host::OwnOrigin> own,
                                        ServerShutdownHandle handle);

std::expected<void, std::string> ws(kx_app_lib::state::AppState state, const SessionKeyChoice& key,
                                    std::shared_ptr<const kx_app_lib::server::host::OwnOrigin> own,
                                    ServerShutdownHandle handle);

// Chooses the session key and finds the hub's names, then starts the three threads in the order HAL, Server, Websocket.
ServiceThreads launch(const kx_app_lib::state::AppState& state, const ServerShutdownHandle& http,
                      const ServerShutdownHandle& websocket);

}  // namespace app
