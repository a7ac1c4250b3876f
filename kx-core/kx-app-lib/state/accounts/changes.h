#pragma once
// Every change of an account's role, lock, permissions or password goes through these
// functions: they write the database (the store), refresh the accounts registry's entry and
// publish the change, on which the WebSocket service closes that user's sockets. Nothing else
// writes those columns, so the registry's entries stay true.

#include <cstdint>
#include <string_view>

#include "kx-core/kx-app-lib/db/timestamp.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/jobs/job_queue.h"
#include "kx-core/kx-app-lib/state/accounts/accounts.h"
#include "kx-core/kx-app-lib/web/users/models/account.h"
#include "kx-core/kx-app-lib/web/users/user_info.h"
#include "kx-core/kx-db/connection.h"
#include "kx-core/kx-entity/user.h"
#include "kx-core/kx-entity/user_permissions.h"

namespace kx_app_lib::state::accounts {

// An administrator's edit of an account (db::user::info::update_user), then the entry and the
// change: role and lock as they differ from before.
error::Result<kx_entity::user::Model> update_info(Accounts& accounts,
                                                  const web::users::user_info::SetUserInfoRequestPayload& request,
                                                  std::int32_t user_id, const jobs::JobQueueHandle* queue,
                                                  kx_db::Connection& db);

// A new password (db::user::info::update_user_password): sessions issued before now end, and a
// pending password-reset request is forgotten.
error::Result<kx_entity::user::Model> change_password(Accounts& accounts, std::string_view username,
                                                      std::string_view password, const jobs::JobQueueHandle* queue,
                                                      kx_db::Connection& db, const db::UtcClock& clock = db::UtcClock{});

// The flags given set on the account's permissions row (made first when it has none).
error::Result<kx_entity::user_permissions::Model> update_permissions(
    Accounts& accounts, std::int32_t user_id, const web::users::user_permissions::Permissions& given,
    kx_db::Connection& db);

// A granted reset is used once: the grant is withdrawn as the token is handed out, without an
// audit event (the password change that follows writes its own).
error::Result<void> use_reset_grant(Accounts& accounts, std::int32_t user_id, kx_db::Connection& db);

}  // namespace kx_app_lib::state::accounts
