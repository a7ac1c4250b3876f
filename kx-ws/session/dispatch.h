#pragma once
// One text frame of a session, turned into a handler call. Handler rows run here, in the
// session's turn; the rows that concern the session itself ("join", "list_rooms",
// "refresh_devices") are handed back to it.

#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "kx-core/common/types/user.h"
#include "kx-core/kx-app-lib/error/error.h"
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

// The data of the "error" push of a failed request: the error's debug rendering, which names the
// cause (InvalidFiniteParams inside a pump's refusal, say), except for an error that would carry
// database or file-system details (SQL, paths, OS errors): that pushes the generic text of an
// HTTP 500 answer, "<Variant>(internal error)".
std::string error_push_data(const kx_app_lib::error::Error& error);

// A handler's failure: the full debug rendering to the log as "Response Error: ", and the push
// data above to the room through the bus (the room's recordables task forwards it).
void report_failure(const kx_app_lib::error::Error& error, const RequestContext& context);

}  // namespace kx_ws::session
