#pragma once
// The input of a request handler. A handler runs on the caller's thread and never waits: work it
// starts in the background goes onto `executor` as a detached task.

#include <optional>

#include <boost/asio/any_io_executor.hpp>

#include "kx-core/common/types/user.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-events/events/messages.h"
#include "kx-core/kx-events/request/messages.h"

namespace kx_app_lib::handlers {

struct HandlerMessage {
  common::types::user::UserId user_id;  // whose state the request works on
  // The logged-in application user the request runs for (named in the WebSocket "join"); none on
  // the TCP path.
  std::optional<common::types::user::UserId> app_user_id;
  kx_events::request::RequestMessage request_message;
  state::AppState state;
  bool is_websocket = false;
  // The requesting recipe process's socket, and the hub's port of its connection (0: unknown);
  // none on the WebSocket path.
  std::optional<kx_events::events::messages::SocketAddress> client_address;
  std::uint16_t hub_port = 0;
  boost::asio::any_io_executor executor;

  kx_events::request::RequestMessage request() const { return request_message; }
};

}  // namespace kx_app_lib::handlers
