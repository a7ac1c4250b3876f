/*
 * Builds and prints a client's set of registered response kinds and decides, per TxTcpSocket
 * message, whether that client gets it, by address or user first and then by response kind.
 */
#include "kx-bg/src/tcp/registered.h"

#include <fmt/format.h>

namespace kx_bg::tcp::server {

RegisteredTCPServerResponses RegisteredTCPServerResponses::all() {
  RegisteredTCPServerResponses registered;
  // Flags start false by default, so none() is the empty set and this fills every flag.
  registered.events.fill(true);
  return registered;
}

std::string debug_string(const RegisteredTCPServerResponses& registered) {
  std::string kinds;
  // Kinds print in all_responses order; an empty set gives "events: []".
  for (const auto kind : kx_events::response::all_responses()) {
    if (!registered.has(kind)) continue;
    if (!kinds.empty()) kinds += ", ";
    kinds += kx_events::response::to_text(kind);
  }
  return fmt::format("RegisteredTCPServerResponses {{ events: [{}] }}", kinds);
}

// Examples: a message addressed to another client is refused even for the same user. One with no
// address is refused while no user is registered. One with a response kind passes only if that
// kind is registered, while one without a kind passes.
bool socket_should_send(const kx_events::events::messages::TxTcpSocketMessage& message,
                        const kx_events::events::messages::SocketAddress& peer,
                        const RegisteredTCPServerResponses& registered,
                        const std::optional<common::types::user::UserId>& user) {
  // The address text carries an IPv6 scope id ("fe80::1%2"), so equal texts and ports are equal
  // socket addresses.
  const bool addressed = message.client_address ? *message.client_address == peer
                                                : user.has_value() && *user == message.user_id;
  if (!addressed) return false;
  return !message.response || registered.has(*message.response);
}

}  // namespace kx_bg::tcp::server
