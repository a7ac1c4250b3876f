#pragma once
// Recipe control of the application state: the AppState operations are declared in app_state.h
// and defined in control.cpp; this header adds what their callers need besides.

#include <cstdint>
#include <optional>
#include <string>

#include "kx-core/common/types/user.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/handlers/handler_response.h"
#include "kx-core/kx-app-lib/state/app_state.h"

namespace kx_app_lib::state::recipe {

// A queue that failed after it had already acted: the earlier process is killed and its events
// are made; the caller queues them as it would on success.
struct QueueFailure {
  error::Error error;
  handlers::HandlerResponse response;
};

// The audit detail "<kind> in <lab|sim> mode with PID <pid>".
std::string signal_detail(std::string_view kind_text, common::types::user::UserId user, std::uint64_t pid);

// The application user's number when the action is audited: a numbered user (never the lab).
std::optional<std::int32_t> audited_app_user(std::optional<common::types::user::UserId> app_user);

}  // namespace kx_app_lib::state::recipe
