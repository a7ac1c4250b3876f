#pragma once
// The two push tasks of a user's room, run on the service's main loop until their stop handle
// fires. Both deliver through `deliver` (the rooms actor's send_ws_message).

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "kx-core/common/types/user.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-ws/server/ws_server.h"

namespace kx_ws::server {

using Deliver = std::function<void(common::types::user::UserId, const std::string&)>;

// Every period (the first tick at once, missed ticks caught up back to back): the user's live
// state as "setup_refreshed", or a debug line when the user has no state.
boost::asio::awaitable<void> live_state_task(common::types::user::UserId room, std::chrono::milliseconds period,
                                             std::optional<kx_app_lib::state::AppState> state, Deliver deliver,
                                             StopHandle stop);

// Batches the user's recordable events into one "recordables_updated" per period (nothing for an
// empty period) and forwards the user's ready pushes at once. Ends at once without a state.
boost::asio::awaitable<void> recordables_task(common::types::user::UserId room,
                                              std::optional<kx_app_lib::state::AppState> state,
                                              std::chrono::milliseconds period, Deliver deliver, StopHandle stop);

}  // namespace kx_ws::server
