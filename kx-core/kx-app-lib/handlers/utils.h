#pragma once
// Pushes to a user's WebSocket room through the bus.

#include <string>
#include <string_view>

#include "kx-core/common/types/user.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-events/broadcast/broadcast.h"
#include "kx-core/kx-events/events/global_event.h"

namespace kx_app_lib::handlers::utils {

// The push frame ["<kind>", "<payload>"]: the payload text travels as a JSON string. A payload
// holding a control character other than \b \f \n \r \t fails with `Unescape` (the front-end's
// reader has no escape for it); nothing is sent then.
error::Result<std::string> generate_websocket_tx_message(std::string_view kind, std::string_view payload);

// Builds the frame and broadcasts it to the user's room; `KxEvents` with the unsent event when
// the bus has no receiver.
error::Result<void> send_websocket_tx_message(std::string_view kind, std::string_view payload,
                                              common::types::user::UserId user,
                                              const kx_events::broadcast::Sender<kx_events::events::GlobalEvent>& sender);

}  // namespace kx_app_lib::handlers::utils
