#pragma once
// Stored layouts: a fresh change set, creation from a save request, the name test, the
// lookup by id, the copying of a save request or an uploaded row into a change set, and the
// paged lists. The owner comes from the body as given: the routes put the session's user there.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kx-core/kx-app-lib/db/timestamp.h"
#include "kx-core/kx-app-lib/web/pagination/pagination.h"
#include "kx-core/kx-app-lib/web/users/save_users_model.h"
#include "kx-core/kx-db/connection.h"
#include "kx-core/kx-db/error.h"
#include "kx-core/kx-entity/layout.h"

namespace kx_app_lib::db::layout {

using kx_entity::layout::ActiveModel;
using kx_entity::layout::Model;
using web::users::models::SaveUsersModelRequestPayload;
using ListRow = kx_entity::layout::ModelSmall;
using Params = web::pagination::PaginationParams<kx_entity::layout::Column>;

// Only "timestamp" set, to now; the database chooses the id.
ActiveModel create(const UtcClock& clock = UtcClock{});

// `create`, the request's fields copied in, inserted; the stored row.
kx_db::Result<Model> create_layout(const SaveUsersModelRequestPayload& request, kx_db::Connection& db,
                                  const UtcClock& clock = UtcClock{});

// A row with exactly this name (case-sensitive) and owner exists; an absent name never does.
kx_db::Result<bool> layout_exists(const std::optional<std::string>& name, std::int32_t user_id, kx_db::Connection& db);

kx_db::Result<std::optional<Model>> get_layout_by_id(std::int32_t id, kx_db::Connection& db);

// Copies name, "layout", description and user_id where the source has them, and
// always sets "public" (false when the source has none).
void update_layout_model(const SaveUsersModelRequestPayload& source, ActiveModel& changes);
// The same from an uploaded row; its id and timestamp are never copied.
void update_layout_model(const Model& source, ActiveModel& changes);

// Ordered by "name" for the sort_key "name", by "timestamp" otherwise.
Params parse_layout_query_params(const std::optional<web::pagination::PaginationRequestQuery>& query);

// The public rows of every user, one page, and their number.
kx_db::Result<std::pair<std::vector<ListRow>, std::int32_t>> get_public_layouts_from_db(const Params& params,
                                                                              kx_db::Connection& db);
// Every row of one user, public or not, one page, and their number.
kx_db::Result<std::pair<std::vector<ListRow>, std::int32_t>> get_user_layouts(std::int32_t user_id, const Params& params,
                                                                              kx_db::Connection& db);

}  // namespace kx_app_lib::db::layout
