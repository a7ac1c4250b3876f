#pragma once
// The paged lists of users and of one user's audit log.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kx-core/kx-app-lib/web/pagination/pagination.h"
#include "kx-core/kx-db/connection.h"
#include "kx-core/kx-db/error.h"
#include "kx-core/kx-entity/log_event.h"
#include "kx-core/kx-entity/user.h"

namespace kx_app_lib::db::user {

using UserParams = web::pagination::PaginationParams<kx_entity::user::Column>;
using LogEventParams = web::pagination::PaginationParams<kx_entity::log_event::Column>;

// Ordered by "role" for the sort_key "role", by "username" otherwise.
UserParams parse_user_query_params(const std::optional<web::pagination::PaginationRequestQuery>& query);

// One page of every account, without password hashes, and the number of accounts.
kx_db::Result<std::pair<std::vector<kx_entity::user::ModelSmall>, std::int32_t>> get_users(const UserParams& params,
                                                                                          kx_db::Connection& db);

// Ordered by "event" or "detail" for those sort_keys, by "timestamp" otherwise.
LogEventParams parse_log_event_query_params(const std::optional<web::pagination::PaginationRequestQuery>& query);

// One page of the user's audit rows and the number of them.
kx_db::Result<std::pair<std::vector<kx_entity::log_event::Model>, std::int32_t>> get_user_log_events_from_db(
    std::int32_t user_id, const LogEventParams& params, kx_db::Connection& db);

}  // namespace kx_app_lib::db::user
