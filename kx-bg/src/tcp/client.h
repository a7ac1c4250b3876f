#pragma once

// One connected recipe client: reads its messages, registers the user and the answer kinds it
// names, hands its requests to the bus, and writes the answers meant for it.
//
// A client may act for a user only when its socket belongs to the recipe process the hub started
// for that user (or to a descendant of it): any local program can open a loopback connection,
// and the requests it could send drive lab hardware. The wire protocol is unchanged; a refused
// registration is answered with nothing, as an unreadable user id is.

#include <chrono>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "kx-core/common/types/user.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-events/events/global_channels.h"
#include "kx-core/kx-events/events/messages.h"

namespace kx_bg::tcp::server {

// Whether the client at `peer`, connected to the hub's `hub_end`, may act for that user.
using RecipeClientCheck =
    std::function<bool(common::types::user::UserId user, const kx_events::events::messages::SocketAddress& peer,
                       const kx_events::events::messages::SocketAddress& hub_end)>;

// The hub's own rule: the socket's owners (found through /proc) are the user's spawned recipe
// process or its descendants.
RecipeClientCheck spawned_recipe_check(kx_app_lib::state::AppState state);

// The address of `endpoint` as the recipe link names its clients.
kx_events::events::messages::SocketAddress socket_address(const boost::asio::ip::tcp::endpoint& endpoint);

// The text of the "registered_user" answer for this application version.
std::string registered_user_text(const std::string& application_version);

// A recipe registers its user as the first thing after connecting; a connection that has not
// within this time is not a recipe of this hub, and holding it would only cost a descriptor and
// the read buffer.
inline constexpr std::chrono::milliseconds default_registration_deadline{10'000};

// The body of one client task; returns when the connection ends, a Shutdown arrives, or no user
// was registered within `registration_deadline`, and closes the connection. Run it on a strand
// (it races the socket against the bus) that is also the connection's executor.
boost::asio::awaitable<void> handle_client(boost::asio::ip::tcp::socket connection,
                                           kx_events::events::messages::SocketAddress peer,
                                           kx_events::events::GlobalChannels bus, std::string application_version,
                                           RecipeClientCheck check,
                                           std::chrono::milliseconds registration_deadline = default_registration_deadline);

// The bus events a client task acts on: the Shutdown, and the answers and pushes for the client
// at `peer` (a SocketAddress) or for every client. The others (device data, pushes, thousands a
// second, and the other clients' answers) are no reason to wake it.
bool client_wants(const kx_events::events::GlobalEvent& event, const void* peer);

}  // namespace kx_bg::tcp::server
