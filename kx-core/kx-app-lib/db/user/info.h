#pragma once
// An administrator's edit of an account and the setting of a new password, with their audit
// events. The rows are written first; the events are queued only for a write that succeeded.
// Neither checks who asks: the routes allow these only to the right session. Routes call them
// through state/accounts/changes.h, which keeps the guard's view of the account true.

#include <cstdint>
#include <string_view>

#include "kx-core/kx-app-lib/db/timestamp.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/handlers/handler_response.h"
#include "kx-core/kx-app-lib/jobs/job_queue.h"
#include "kx-core/kx-app-lib/web/users/user_info.h"
#include "kx-core/kx-db/connection.h"
#include "kx-core/kx-entity/user.h"

namespace kx_app_lib::db::user::info {

using web::users::user_info::SetUserInfoRequestPayload;

// "admin" for 2, "standard user " (trailing blank) for any other role.
std::string_view role_word(std::uint8_t role);

// Applies the edit to the change set of a stored row, in this order: locked, password update
// requested, failed-login reset (only a count of 0), password update granted, role (never for a
// reserved account). Returns the audit events of the changes, in that order. Never fails.
handlers::HandlerResponse update_user_model(const SetUserInfoRequestPayload& request,
                                            kx_entity::user::ActiveModel& user);

// Loads the user (not found: "user with id <id> not found"), applies the edit, writes the set
// columns and returns the stored row. Then, given a queue, queues the events; a queueing failure
// is logged and the row still returned. Without a queue the events are dropped.
error::Result<kx_entity::user::Model> update_user(const SetUserInfoRequestPayload& request, std::int32_t user_id,
                                                  const jobs::JobQueueHandle* queue, kx_db::Connection& db);

// Loads the user by name (not found: "user with username '<name>' not found"), stores a fresh
// hash of the password with the time, clears both password-update flags, then queues a
// ChangedPassword event as update_user does.
error::Result<kx_entity::user::Model> update_user_password(std::string_view username, std::string_view password,
                                                           const jobs::JobQueueHandle* queue, kx_db::Connection& db,
                                                           const UtcClock& clock = UtcClock{});

}  // namespace kx_app_lib::db::user::info
