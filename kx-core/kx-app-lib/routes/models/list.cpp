// GET api/users/{user_id}/{models}: one page of a user's rows, or the user's account record,
// permissions or settings.

#include "kx-core/kx-app-lib/db/user/listing.h"
#include "kx-core/kx-app-lib/db/user/per_user_rows.h"
#include "kx-core/kx-app-lib/db/user/user.h"
#include "kx-core/kx-app-lib/routes/models/access.h"
#include "kx-core/kx-app-lib/routes/models/models.h"
#include "kx-core/kx-app-lib/routes/models/recipe_logs.h"
#include "kx-core/kx-app-lib/routes/models/tables.h"
#include "kx-core/kx-app-lib/web/pagination/pagination_json.h"
#include "kx-core/kx-app-lib/web/request/capabilities.h"
#include "kx-core/kx-app-lib/web/request/query.h"
#include "kx-core/kx-app-lib/web/response/json_response.h"
#include "kx-core/kx-app-lib/web/users/models/account.h"
#include "kx-core/kx-app-lib/web/users/models/models_json.h"
#include "kx-core/kx-app-lib/web/users/users_list.h"
#include "kx-core/kx-entity/user_json.h"

namespace kx_app_lib::routes::models {

namespace {

using web::pagination::PaginationRequestQuery;
using web::pagination::PaginationResponsePayload;
using web::pagination::WithPagination;
namespace render = web::request::render;

// Serves the three stored-model tables through Table<M>: Table<M>::params turns the query into
// parameters, and Table<M>::page yields the rows (first) and the total count (second), which are
// wrapped with a pagination block that echoes the request's sort_key. A failure becomes a Generic
// error whose message names only `what`.
template <class M, class Payload>
error::Result<error::HttpResponse> user_page(std::int32_t user, const PaginationRequestQuery& query,
                                             kx_db::Connection& db, std::string_view what) {
  // The parsers take an optional query; here one always exists, since get_users_models has already
  // refused an unreadable query.
  const auto params = Table<M>::params(std::optional<PaginationRequestQuery>(query));
  auto page = Table<M>::page(user, params, db);
  if (!page) return std::unexpected(error::Generic{"error fetching " + std::string(what)});
  WithPagination<Payload> data{{std::move(page->first)},
                               PaginationResponsePayload::from_params(params, query.sort_key, page->second)};
  return render::json(200, web::response::success(std::move(data), "successfully fetched user " + std::string(what)));
}

}  // namespace

// The steps run in this order: the path is parsed, then the query, then the connection is opened
// and the guard is called, and only then are data read. Recipe logs come from files, and every
// other kind comes from database rows keyed by the path user's row owner.
error::Result<error::HttpResponse> get_users_models(server::http::Exchange& exchange) {
  using web::users::models::UserModel;
  auto path = web::users::models::get_user_id_and_model(exchange.params);
  if (!path) return web::users::models::handle_bad_request(path.error());
  // An unreadable query is answered with a plain-text 400, not the JSON envelope the other
  // refusals use.
  auto query = web::request::query::read<PaginationRequestQuery>(query_text(exchange.request));
  if (!query) {
    return error::HttpResponse{400, "text/plain; charset=utf-8", web::request::query::refusal_text(query.error())};
  }
  auto connection = connect(exchange);
  if (!connection) return std::unexpected(connection.error());
  kx_db::Connection& db = **connection;
  const bool lab_logs = path->kind == UserModel::RecipeLogs;
  // Only the recipe-log listing adds a permission (DownloadRecipeLogs) to the guard; every other
  // kind needs just the path-user check.
  auto caller = require_path_user(exchange, db, path->user,
                                  lab_logs ? std::optional{web::guard::Permission::DownloadRecipeLogs} : std::nullopt);
  if (!caller) return std::unexpected(caller.error());

  // Recipe logs are handled before row_user is called, so listing them does not need a row owner
  // for the path's user.
  if (path->kind == UserModel::RecipeLogs) {
    auto state = web::request::app_state(exchange);
    if (!state) return std::unexpected(state.error());
    auto data = recipe_logs::list_page(recipe_logs::user_log_folder(*state->settings(), path->user), path->user,
                                       *query);
    if (!data) return std::unexpected(data.error());
    return render::json(200, web::response::success(std::move(*data), std::string("successfully fetched recipe logs")));
  }
  const auto user = row_user(path->user);
  // A path user with no row owner is refused here for every table-backed kind.
  if (!user) return std::unexpected(error::ResponseCode::InvalidRequestContent);

  switch (path->kind) {
    case UserModel::Setups:
      return user_page<kx_entity::setup::Model, web::users::models::GetUserSetupsResponsePayload>(*user, *query, db,
                                                                                                 "setups");
    case UserModel::Layouts:
      return user_page<kx_entity::layout::Model, web::users::models::GetUserLayoutsResponsePayload>(*user, *query, db,
                                                                                                   "layouts");
    case UserModel::Recipes:
      return user_page<kx_entity::recipe::Model, web::users::models::GetUserRecipesResponsePayload>(*user, *query, db,
                                                                                                   "recipes");
    case UserModel::LogEvents: {
      // Log events use their own parameter parser and query, and unlike user_page they put the
      // database error's debug text into the message.
      const auto params = db::user::parse_log_event_query_params(*query);
      auto page = db::user::get_user_log_events_from_db(*user, params, db);
      if (!page) {
        return std::unexpected(error::Generic{"error fetching user log events: " +
                                              error::debug_string(error::Error(page.error()))});
      }
      WithPagination<web::users::models::GetUserLogEventsResponsePayload> data{
          {std::move(page->first)}, PaginationResponsePayload::from_params(params, query->sort_key, page->second)};
      return render::json(200, web::response::success(std::move(data), std::string("successfully fetched user log events")));
    }
    case UserModel::Info: {
      // The lookup result holds an optional row; a missing user still gets a 200 answer whose info
      // is left unset.
      auto row = db::user::get_user_by_id_from_db(*user, db);
      if (!row) return std::unexpected(error::Generic{"error fetching user info"});
      web::users::GetUserInfoResponsePayload data;
      if (*row) data.info = kx_entity::user::ModelSmall::from(**row);
      return render::json(200, web::response::success(std::move(data), std::string("successfully fetched user info")));
    }
    case UserModel::Permissions: {
      // Reading permissions creates the row when the user has none, so this GET can write to the
      // database.
      auto row = db::user::get_or_create_user_permissions(*user, db);
      if (!row) {
        return std::unexpected(error::Generic{"error fetching user permissions: " + kx_db::to_string(row.error())});
      }
      return render::json(200, web::response::success(web::data_row::user_permissions_data(*row),
                                                      std::string("successfully fetched user permissions")));
    }
    case UserModel::Settings: {
      // As with permissions, a missing settings row is created by this read.
      auto row = db::user::get_or_create_user_settings(*user, db);
      if (!row) {
        return std::unexpected(error::Generic{"error fetching user settings: " + kx_db::to_string(row.error())});
      }
      return render::json(200, web::response::success(web::data_row::user_settings_data(),
                                                      std::string("successfully fetched user settings")));
    }
    // RecipeLogs has already returned; the final bad-request answer covers any kind value that no
    // case returns for.
    case UserModel::RecipeLogs: break;
  }
  return web::users::models::handle_bad_request(std::nullopt);
}

}  // namespace kx_app_lib::routes::models
