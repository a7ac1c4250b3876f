#pragma once
// One connection on the WebSocket service: the upgrade on "/ws/" with its refusals, then the
// session, which belongs to one room at a time (the default room until an accepted "join"),
// turns text frames into handler calls and writes its room's pushes.

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "kx-core/kx-app-lib/jobs/job_queue.h"
#include "kx-core/kx-app-lib/server/host/own_names.h"
#include "kx-core/kx-app-lib/server/session/cookie_session.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-db/pool.h"
#include "kx-ws/server/connection_slots.h"
#include "kx-ws/server/ws_server.h"

namespace kx_ws::session {

inline constexpr std::size_t kMaxFrameBytes = 65536;

// What every session shares with the service; it outlives them.
struct SessionLinks {
  boost::asio::any_io_executor main_loop;
  server::WsServer* server = nullptr;  // touched on main_loop only
  // The process's cookie key; without one no socket has a user and every "join" is refused.
  std::optional<kx_app_lib::server::session::SealingKey> key;
  // Where a session user's account is read on first use (then kept by the state's accounts
  // registry); without one no socket has a user.
  std::optional<kx_db::Pool> db;
  // The upgrade request must have arrived, and its answer left, within this; a client that sends
  // half a request and then nothing holds a socket no longer.
  std::chrono::milliseconds upgrade_deadline{std::chrono::seconds(10)};
  // A socket that sends nothing for half of this is pinged; one that still sends nothing (not even
  // the pong) by the whole of it is closed.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  // The hub's names and front-end origin, and this server's own port (route/handshake.h).
  std::shared_ptr<const kx_app_lib::server::host::OwnOrigin> own;
  std::uint16_t port = 0;
};

// `place`: the socket's counted place; the connection marks its upgrade and its join there, and is
// closed through it when a newcomer displaces it.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket,
                                              std::shared_ptr<server::ConnectionSlots::Slot> place,
                                              std::shared_ptr<const SessionLinks> links,
                                              kx_app_lib::state::AppState state, kx_app_lib::jobs::JobQueueHandle jobs);

}  // namespace kx_ws::session
