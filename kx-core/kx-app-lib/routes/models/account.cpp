// POST api/users/{user_id}/{models} for "info", "permissions" and "settings": an account's
// record and rights are an administrator's to change; a user's settings the user's own too.

#include "kx-core/kx-app-lib/db/user/per_user_rows.h"
#include "kx-core/kx-app-lib/routes/models/access.h"
#include "kx-core/kx-app-lib/routes/models/models.h"
#include "kx-core/kx-app-lib/state/accounts/changes.h"
#include "kx-core/kx-app-lib/web/request/capabilities.h"
#include "kx-core/kx-app-lib/web/request/json_body.h"
#include "kx-core/kx-app-lib/routes/auth/body.h"
#include "kx-core/kx-app-lib/web/response/json_response.h"
#include "kx-core/kx-app-lib/web/users/models/account.h"
#include "kx-core/kx-app-lib/web/users/models/account_json.h"
#include "kx-core/kx-app-lib/web/users/models/models.h"
#include "kx-core/kx-db/query.h"
#include "kx-core/kx-app-lib/web/users/user_info_json.h"
#include "kx-core/kx-app-lib/web/users/users_list.h"
#include "kx-core/kx-json/json.h"

namespace kx_app_lib::routes::models {

namespace {

using web::users::models::UserModel;
namespace render = web::request::render;

template <class T>
error::Result<T> read_record(const server::http::Exchange& exchange) {
  auto record = kx_json::from_text<T>(exchange.request.body());
  if (!record) return std::unexpected(record.error());
  return std::move(*record);
}

}  // namespace

error::Result<error::HttpResponse> update_users_models(server::http::Exchange& exchange) {
  auto path = web::users::models::get_user_id_and_model(exchange.params);
  if (!path) return web::users::models::handle_bad_request(path.error());
  if (auto refused = web::request::json_body::check(content_type(exchange.request), exchange.request.body().size())) {
    return refusal_answer(*refused);
  }
  // The framework takes the body as a JSON value before the route runs: a body that is not JSON is
  // its 400, while a JSON value of the wrong shape is the record's own error below.
  if (auto value = read_body<nlohmann::json>(exchange); !value) return std::move(value.error());
  auto connection = connect(exchange);
  if (!connection) return std::unexpected(connection.error());
  kx_db::Connection& db = **connection;
  if (path->kind != UserModel::Info && path->kind != UserModel::Permissions && path->kind != UserModel::Settings) {
    return web::users::models::handle_bad_request(std::nullopt);
  }
  auto caller = path->kind == UserModel::Settings
                    ? require_path_user(exchange, db, path->user)
                    : web::guard::require_admin(exchange, db);
  if (!caller) return std::unexpected(caller.error());
  const auto user = row_user(path->user);
  if (!user) return std::unexpected(error::ResponseCode::InvalidRequestContent);

  if (path->kind == UserModel::Settings) {
    auto body = read_record<web::users::user_settings::SetUserSettingsRequestPayload>(exchange);
    if (!body) return std::unexpected(body.error());
    if (auto row = db::user::get_or_create_user_settings(*user, db); !row) return std::unexpected(row.error());
    return render::json(200, web::response::success(web::data_row::user_settings_data(),
                                                    std::string("successfully updated user settings")));
  }
  if (path->kind == UserModel::Permissions) {
    auto body = read_record<web::users::user_permissions::SetUserPermissionsRequestPayload>(exchange);
    if (!body) return std::unexpected(body.error());
    auto app = web::request::app_state(exchange);
    if (!app) return std::unexpected(app.error());
    auto stored = state::accounts::update_permissions(app->accounts(), *user, body->permissions, db);
    if (!stored) return std::unexpected(stored.error());
    return render::json(200, web::response::success(web::data_row::user_permissions_data(*stored),
                                                    std::string("successfully updated user permissions")));
  }
  auto body = read_record<web::users::user_info::SetUserInfoRequestPayload>(exchange);
  if (!body) return std::unexpected(body.error());
  auto app = web::request::app_state(exchange);
  if (!app) return std::unexpected(app.error());
  const auto queue = web::request::job_queue::queue_handle(exchange);
  auto stored = state::accounts::update_info(app->accounts(), *body, *user, queue ? &*queue : nullptr, db);
  if (!stored) return std::unexpected(stored.error());
  // Clearing a password-reset request ends it, and a void with it: the only way, besides a new
  // password, for a user whose request two clients asked for (or that a restart left without its
  // owner) to ask again alone and be reached by a grant.
  if (body->info.password_update_requested.has_value() && !*body->info.password_update_requested) {
    app->accounts().reset_requests().drop(*user);
  }
  web::users::GetUserInfoResponsePayload data{kx_entity::user::ModelSmall::from(*stored)};
  return render::json(200, web::response::success(std::move(data), std::string("successfully updated user")));
}

}  // namespace kx_app_lib::routes::models
