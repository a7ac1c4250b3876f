#pragma once

// The TCP socket server for recipe processes, as the device runtime builds it at start-up: the
// bound listener and the application state. The runtime binds it before it starts its other
// tasks; when that fails (a port held for a moment by an outgoing connection, an address not yet
// there) the other tasks start all the same and `run_once_bound` binds again every second, so a
// held port costs the recipes their socket only for as long as it is held.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "kx-bg/src/runtime/clock.h"
#include "kx-bg/src/tcp/client.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-events/events/global_channels.h"
#include "kx-core/kx-util/listen/bind_log.h"

namespace kx_bg::tcp::server {

// The errors of the server's own making (the others are the socket layer's).
enum class Error {
  NoAddress = 1,       // "could not resolve to any address"
  InvalidAddress = 2,  // "invalid socket address": no port in the text
  InvalidPort = 3,     // "invalid port value"
};

const std::error_category& error_category();
std::error_code make_error_code(Error error);

// What the server gives clients that connect and do not go on, so that they cannot hold the
// descriptors and memory of the device runtime.
struct ServerLimits {
  // A connection that has not registered its user by then is closed (see client.h).
  std::chrono::milliseconds registration_deadline = default_registration_deadline;
  // Clients open at once. Each costs a descriptor, a 32 KiB read buffer and a bus receiver, about
  // 40 KiB; a hub runs a few recipe processes, each with a handful of connections. One more is
  // accepted and closed at once, before any of that is allocated.
  std::size_t max_clients = 128;
  // How long the accept loop pauses after an accept failed for want of descriptors or memory: the
  // pending connection stays ready, so retrying at once would spin on it.
  std::chrono::milliseconds accept_backoff{100};
};

// Whether a new connection from `peer` to the hub's `hub_end` may take a place at all.
using RecipeConnectionCheck = std::function<bool(const kx_events::events::messages::SocketAddress& peer,
                                                 const kx_events::events::messages::SocketAddress& hub_end)>;

// The hub's own rule: the connection's client end belongs to a running recipe process the hub
// spawned, for whichever user, or to descendants of it (found through /proc; see client_check.h).
RecipeConnectionCheck spawned_recipe_connection_check(kx_app_lib::state::AppState state);

struct Server {
  boost::asio::ip::tcp::acceptor listener;
  kx_app_lib::state::AppState state;
  // Who may register as which user; `create` sets the hub's own rule, tests may put another.
  RecipeClientCheck check;
  // Who may connect at all, asked before a connection takes a place: any local program can open
  // the socket, and places held by others would shut the recipes out. `create` sets the hub's own
  // rule. It reads /proc, a few milliseconds, so it runs on a thread of the accept loop's own,
  // never on the runtime's; one connection is judged at a time, the next ones wait in the
  // listener's backlog.
  RecipeConnectionCheck admit;
  ServerLimits limits{};

  // Reads the bind address from the settings, resolves it (a literal address directly, a host
  // name by a lookup off the runtime's worker threads) and binds the first address that takes;
  // the last bind error when none does. Logs nothing: the caller says what came of it
  // (`recipe_listener`).
  static boost::asio::awaitable<std::expected<Server, std::error_code>> create(kx_app_lib::state::AppState state);

  // The accept loop: one client task per connection, each on a strand of its own; ends on the
  // first Shutdown and closes the listener, so later connection attempts are refused. The client
  // tasks end on the same Shutdown by themselves.
  static boost::asio::awaitable<void> run(Server server, kx_events::events::GlobalChannels bus);

  // The accept loop of a server whose first bind failed (counted and logged in `failures`):
  // binds again with `create` one interval apart on `clock` (kx_util::listen::bind_again), then
  // runs the accept loop as `run` does. A Shutdown that comes first ends it unbound, at once.
  static boost::asio::awaitable<void> run_once_bound(kx_app_lib::state::AppState state,
                                                     kx_events::events::GlobalChannels bus,
                                                     std::shared_ptr<runtime::Clock> clock,
                                                     kx_util::listen::BindFailures failures);
};

// The recipe socket as the log names it: "TCP Socket" on the address text as configured.
kx_util::listen::Listener recipe_listener(const kx_app_lib::state::AppState& state);

struct HostPort {
  std::string host;
  unsigned short port = 0;
};

// The host part and the port of "host:port" ("[::1]:59000" for an IPv6 literal).
std::expected<HostPort, std::error_code> split_host_port(const std::string& text);

}  // namespace kx_bg::tcp::server

template <>
struct std::is_error_code_enum<kx_bg::tcp::server::Error> : std::true_type {};
