#pragma once
// One text frame of a session, turned into a handler call. Handler rows run here, in the
// session's turn; the rows that concern the session itself ("join", "list_rooms",
// "refresh_devices") are handed back to it.

#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "kx-core/common/types/user.h"
#include "kx-core/kx-app-lib/jobs/job_queue.h"
#include "kx-core/kx-app-lib/state/app_state.h"

namespace kx_ws::session {

struct RequestContext {
  common::types::user::UserId room;
  common::types::user::UserId app_user;
  kx_app_lib::state::AppState state;
  kx_app_lib::jobs::JobQueueHandle jobs;
  boost::asio::any_io_executor executor;  // where handlers start their background work
};

enum class SessionAction { None, Join, ListRooms, RefreshDevices };

struct Dispatched {
  SessionAction action = SessionAction::None;
  nlohmann::json payload;
};

Dispatched handle_text(std::string_view text, const RequestContext& context);

}  // namespace kx_ws::session
