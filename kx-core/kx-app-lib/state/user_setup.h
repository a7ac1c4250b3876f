#pragma once
// The data of the user-setup answer: the user's live lists, recipe and session record in one
// JSON object, as the front-end loads a setup.

#include <nlohmann/json.hpp>

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/state/app_state.h"

namespace kx_app_lib::state {

// {"setup_loading", "session_timestamp", "action_queue_error", "devices", "containers",
// "connections", "recipe", "pid", "logged_in", "session": {"sandbox_data", "session_timestamp",
// "setup_loading"}}. The session record is read once, under its read lock, after the lists.
error::Result<nlohmann::ordered_json> to_user_setup_json(const AppState& state, UserId user, bool logged_in,
                                                         bool action_queue_error);

}  // namespace kx_app_lib::state
