#pragma once
// The user-setup answer: the user's live lists, recipe and session record in one JSON object, as
// the front-end loads a setup. A setup read is among the most frequent requests, so the answer is
// written as text straight from the records, part by part, without a JSON tree in between.

#include <string>
#include <string_view>

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/state/app_state.h"

namespace kx_app_lib::state {

// The data as compact JSON text: {"setup_loading", "session_timestamp", "action_queue_error",
// "devices", "containers", "connections", "recipe", "pid", "logged_in", "session":
// {"sandbox_data", "session_timestamp", "setup_loading"}}. The devices' objects list their keys in
// ascending byte order (ids "10" before "2"), the other parts in their records' order. The lists
// are read one after another, each under its own locks, then the session record once, under its
// read lock.
error::Result<std::string> user_setup_text(const AppState& state, UserId user, bool logged_in,
                                           bool action_queue_error);

// The body of the successful answer: the data in the envelope of every JSON answer
// ({"data":…,"message":…,"status":"success"}).
error::Result<std::string> user_setup_answer_body(const AppState& state, UserId user, bool logged_in,
                                                  bool action_queue_error, std::string_view message);

}  // namespace kx_app_lib::state
