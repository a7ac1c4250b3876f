/*
 * Stores and lists the user-owned setup rows. A change set starts with only a timestamp, is filled
 * from a save request or an uploaded row, and is then inserted. Names are tested per owner. Lists
 * of public rows, or of one user's rows, are built by the shared stored-model query and read as
 * summary rows. The table name handed to the shared helpers goes straight into their SQL, so it
 * has to match the entity's table.
 */
#include "kx-core/kx-app-lib/db/models/setup.h"

#include "kx-core/kx-app-lib/db/models/stored_model.h"
#include "kx-core/kx-db/query.h"

namespace kx_app_lib::db::setup {

namespace {

// The table name used by the name test and by both list statements; it is written into the SQL
// text as it stands.
constexpr std::string_view kTable = "setup";

}  // namespace

ActiveModel create(const UtcClock& clock) {
  ActiveModel changes;
  changes.set(&Model::timestamp, timestamp(clock));
  return changes;
}

kx_db::Result<Model> create_setup(const SaveUsersModelRequestPayload& request, kx_db::Connection& db,
                                  const UtcClock& clock) {
  ActiveModel changes = create(clock);
  // The request's fields are laid over the timestamp-only change set; any field the request lacks
  // stays unset in the change set.
  update_setup_model(request, changes);
  return kx_db::insert(db, changes);
}

kx_db::Result<bool> setup_exists(const std::optional<std::string>& name, std::int32_t user_id, kx_db::Connection& db) {
  return models::name_exists(kTable, name, user_id, db);
}

kx_db::Result<std::optional<Model>> get_setup_by_id(std::int32_t id, kx_db::Connection& db) {
  return kx_db::find_by_id<Model>(db, id);
}

void update_setup_model(const SaveUsersModelRequestPayload& source, ActiveModel& changes) {
  if (source.name) changes.set(&Model::name, *source.name);
  if (source.setup) changes.set(&Model::setup, *source.setup);
  if (source.sandbox_data) changes.set(&Model::sandbox_data, *source.sandbox_data);
  if (source.description) changes.set(&Model::description, *source.description);
  if (source.user_id) changes.set(&Model::user_id, *source.user_id);
  // Set even when the source has no value, so a source without is_public always writes false.
  changes.set(&Model::is_public, source.is_public.value_or(false));
}

// The same copying from an uploaded row; its id and timestamp are not taken, so the change set
// keeps its own timestamp.
void update_setup_model(const Model& source, ActiveModel& changes) {
  if (source.name) changes.set(&Model::name, *source.name);
  if (source.setup) changes.set(&Model::setup, *source.setup);
  if (source.sandbox_data) changes.set(&Model::sandbox_data, *source.sandbox_data);
  if (source.description) changes.set(&Model::description, *source.description);
  if (source.user_id) changes.set(&Model::user_id, *source.user_id);
  changes.set(&Model::is_public, source.is_public.value_or(false));
}

Params parse_setup_query_params(const std::optional<web::pagination::PaginationRequestQuery>& query) {
  using Column = kx_entity::setup::Column;
  return web::pagination::make_pagination_params<Column>(query, [](const std::optional<std::string>& key) {
    // Only the exact, case-sensitive key "name" sorts by name; an absent key or any other key,
    // such as "Name", sorts by timestamp.
    return key && *key == "name" ? Column::Name : Column::Timestamp;
  });
}

kx_db::Result<std::pair<std::vector<ListRow>, std::int32_t>> get_public_setups_from_db(const Params& params,
                                                                              kx_db::Connection& db) {
  // The user id 0 is never bound here, because the public scope compares the "public" column with
  // true instead.
  return models::run_list<ListRow>(models::list_query(kTable, models::ListScope::Public, 0,
                                                      kx_entity::setup::name(params.sort_key), params.sort_order,
                                                      params.page, params.per_page),
                                   db);
}

kx_db::Result<std::pair<std::vector<ListRow>, std::int32_t>> get_user_setups(std::int32_t user_id, const Params& params,
                                                                              kx_db::Connection& db) {
  return models::run_list<ListRow>(models::list_query(kTable, models::ListScope::User, user_id,
                                                      kx_entity::setup::name(params.sort_key), params.sort_order,
                                                      params.page, params.per_page),
                                   db);
}

}  // namespace kx_app_lib::db::setup
