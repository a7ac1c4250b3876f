#include "kx-core/kx-app-lib/handlers/connections.h"

#include <utility>

#include "kx-core/kx-app-lib/handlers/common.h"
#include "kx-core/kx-app-lib/handlers/utils.h"
#include "kx-core/kx-types/connection/connection_list.h"

namespace kx_app_lib::handlers::connections {

error::Result<HandlerResponse> handle_create_connection(const HandlerMessage& message) {
  auto request = detail::read_payload<kx_types::connection::CreateConnectionMessage>(message);
  if (!request) return std::unexpected(std::move(request.error()));
  auto list = message.state.get_connection_list(message.user_id);
  const auto id = list.add_connection(*request);

  kx_types::connection::CreatedConnectionPayloadMessage payload;
  {
    // The connection is copied out and its entry released before the session is read: the
    // session lock is a leaf, and re-keying the lab layout takes the connection entries too.
    auto entry = list.get(id);
    if (!entry) return HandlerResponse{};
    payload.connections.emplace(id, (*entry)->to_json());
  }
  payload.session_timestamp = message.state.get_session_timestamp(message.user_id);
  auto pushed = utils::send_websocket_tx_message("created_connections", detail::data_text(payload.to_json()),
                                                 message.user_id, detail::bus_sender(message.state));
  if (!pushed) return std::unexpected(std::move(pushed.error()));
  return HandlerResponse{};
}

}  // namespace kx_app_lib::handlers::connections
