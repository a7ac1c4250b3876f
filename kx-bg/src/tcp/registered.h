#pragma once

// Which answers a recipe client gets: the response kinds it registered, and the rule that picks
// the clients of one TxTcpSocket message.

#include <array>
#include <optional>
#include <string>

#include "kx-core/common/types/user.h"
#include "kx-core/kx-events/events/messages.h"
#include "kx-core/kx-events/response/response.h"

namespace kx_bg::tcp::server {

// One flag per response kind, by the kind's position in its declared order.
struct RegisteredTCPServerResponses {
  std::array<bool, kx_events::response::response_count> events{};

  // Every kind: a client that has not chosen gets everything.
  static RegisteredTCPServerResponses all();
  static RegisteredTCPServerResponses none() { return {}; }

  bool has(kx_events::response::Response kind) const { return events[static_cast<std::size_t>(kind)]; }
  void set(kx_events::response::Response kind) { events[static_cast<std::size_t>(kind)] = true; }

  friend bool operator==(const RegisteredTCPServerResponses&, const RegisteredTCPServerResponses&) = default;
};

// "RegisteredTCPServerResponses { events: [get_device, recipe_status] }": the kinds set.
std::string debug_string(const RegisteredTCPServerResponses& registered);

// A message naming a client address goes to that client alone (whatever user it registered);
// one naming none goes to the clients that registered its user. Either way a message with a
// response kind passes only when the client registered that kind.
bool socket_should_send(const kx_events::events::messages::TxTcpSocketMessage& message,
                        const kx_events::events::messages::SocketAddress& peer,
                        const RegisteredTCPServerResponses& registered,
                        const std::optional<common::types::user::UserId>& user);

}  // namespace kx_bg::tcp::server
