// POST api/users/{user_id}/{models}/batch: delete several rows, log events or recipe log files, or
// prepare a download of them and answer its link.

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "kx-core/kx-app-lib/db/system/system_log.h"
#include "kx-core/kx-app-lib/routes/auth/body.h"
#include "kx-core/kx-app-lib/routes/models/access.h"
#include "kx-core/kx-app-lib/routes/models/models.h"
#include "kx-core/kx-app-lib/routes/models/recipe_logs.h"
#include "kx-core/kx-app-lib/routes/models/tables.h"
#include "kx-core/kx-app-lib/web/request/capabilities.h"
#include "kx-core/kx-app-lib/web/response/json_response.h"
#include "kx-core/kx-app-lib/web/users/models/models_json.h"

namespace kx_app_lib::routes::models {

namespace {

using web::users::models::BatchModifyUsersModelsRequestPayload;
using web::users::models::BatchModifyUsersModelsResponsePayload;
using web::users::models::ModelMethod;
using web::users::models::UserModel;
namespace render = web::request::render;

// The success answer for a deletion: it reports the count and echoes the ids or paths that were
// asked for. The first payload field is set to true and the two link-related fields are left
// empty.
error::HttpResponse deleted(std::string message, std::int64_t count, std::optional<std::vector<std::int32_t>> ids,
                            std::optional<std::vector<std::string>> paths) {
  BatchModifyUsersModelsResponsePayload data{true, static_cast<std::uint64_t>(count), std::nullopt, std::nullopt,
                                             std::move(ids), std::move(paths)};
  return render::json(200, web::response::success(std::move(data), std::move(message)));
}

// A 400 answer with error status, carrying the code's wire value and the failure's debug text as
// detail.
error::HttpResponse not_deleted(std::string message, error::ResponseCode code, std::string detail) {
  web::response::JSONResponse<web::response::Empty, std::string, std::string> answer{
      std::nullopt, std::move(message), web::response::JSONResponseError<std::string>{error::wire_code(code), detail},
      web::response::JSONResponseStatus::Error};
  return render::json(400, answer);
}

// The kind's path word. It is used in messages and as the kind part of a download tag.
std::string lower_kind(UserModel kind) {
  std::string word(web::users::models::path_text(kind));
  return word;
}

}  // namespace

// The steps run in this order: path, body, method present, connection, guard, then method known.
// Because the guard runs first, an unparsable method on recipe logs is checked against the
// download flag before it is refused as an invalid model.
error::Result<error::HttpResponse> batch_modify_users_models(server::http::Exchange& exchange) {
  auto path = web::users::models::get_user_id_and_model(exchange.params);
  if (!path) return web::users::models::handle_bad_request(path.error());
  auto body = read_body<BatchModifyUsersModelsRequestPayload>(exchange);
  if (!body) return std::move(body.error());
  if (!body->method) return web::users::models::handle_bad_request(std::nullopt);
  auto connection = connect(exchange);
  if (!connection) return std::unexpected(connection.error());
  kx_db::Connection& db = **connection;
  const auto method = web::users::models::parse_model_method(*body->method);
  std::optional<web::guard::Permission> lab_flag;
  if (path->kind == UserModel::RecipeLogs) {
    lab_flag = method == ModelMethod::Delete ? web::guard::Permission::DeleteRecipeLogs
                                             : web::guard::Permission::DownloadRecipeLogs;
  }
  auto caller = require_path_user(exchange, db, path->user, lab_flag);
  if (!caller) return std::unexpected(caller.error());
  if (!method) return db::models::invalid_model_response();

  // Deleting log events takes ids. Without ids the request falls through to the kind switch below,
  // which refuses LogEvents as an invalid model.
  if (*method == ModelMethod::Delete && path->kind == UserModel::LogEvents && body->ids) {
    // The audit log is the administrators' alone.
    if (!caller->is_admin) return std::unexpected(error::ResponseCode::Unauthorized);
    // A failure is answered as 400 RecordNotFound, not as a database error.
    auto count = db::system::delete_log_events(*body->ids, db);
    if (!count) {
      return not_deleted("error deleting system log events", error::ResponseCode::RecordNotFound,
                         error::debug_string(error::Error(count.error())));
    }
    return deleted("successfully deleted system log events", *count, body->ids, std::nullopt);
  }

  // A download is only prepared here. The selection is stored under a fresh random UUID and the
  // answer holds a link to the download route carrying that UUID.
  if (*method == ModelMethod::Download) {
    switch (path->kind) {
      case UserModel::Setups:
      case UserModel::Layouts:
      case UserModel::Recipes:
      case UserModel::LogEvents:
      case UserModel::RecipeLogs: break;
      default: return db::models::invalid_model_response();
    }
    auto state = web::request::app_state(exchange);
    if (!state) return std::unexpected(state.error());
    // Both ids and paths are stored exactly as sent. The download route later accepts only a
    // selection with exactly one of them.
    web::users::DownloadUsersModelsRequestQuery prepared{body->ids, body->paths, boost::uuids::random_generator()()};
    // The tag carries the session caller's id, not the path user's, so only the caller who
    // prepared the download can fetch it, even when an administrator prepares it for another
    // user's path.
    state->save_download_data(download_tag(lower_kind(path->kind), caller->id), prepared);
    const std::vector<std::string> values{common::types::user::to_string(path->user),
                                          std::string(web::users::models::path_text(path->kind))};
    const std::string link =
        link_for(exchange, "download_users_models", values) + "?uuid=" + boost::uuids::to_string(*prepared.uuid);
    BatchModifyUsersModelsResponsePayload data{std::nullopt, std::nullopt, std::nullopt, link, body->ids, body->paths};
    return render::json(200, web::response::success(std::move(data), std::string("successfully generated download link")));
  }

  // Deletion is offered only for these kinds; any other kind, log events without ids included,
  // gets the invalid-model answer.
  switch (path->kind) {
    case UserModel::Setups:
    case UserModel::Layouts:
    case UserModel::Recipes:
    case UserModel::RecipeLogs: break;
    default: return db::models::invalid_model_response();
  }
  // Refuses the lab user and numbers outside the signed 32-bit range before any deletion runs.
  const auto owner = row_user(path->user);
  if (!owner) return std::unexpected(error::ResponseCode::InvalidRequestContent);
  // Recipe logs are files in the path user's log folder, chosen by paths. The answer lists the
  // paths that were removed and counts them.
  if (path->kind == UserModel::RecipeLogs) {
    if (!body->paths) return db::models::invalid_model_response();
    auto state = web::request::app_state(exchange);
    if (!state) return std::unexpected(state.error());
    auto removed = recipe_logs::delete_user_recipe_logs(recipe_logs::user_log_folder(*state->settings(), path->user),
                                                        *body->paths);
    if (!removed) {
      return not_deleted("error deleting user recipe logs", error::ResponseCode::RecordNotFound,
                         error::debug_string(removed.error()));
    }
    const auto count = static_cast<std::int64_t>(removed->size());
    return deleted("successfully deleted user recipe logs", count, std::nullopt, std::move(*removed));
  }
  if (!body->ids) return db::models::invalid_model_response();
  // The default stays in place if `with_table` does not call the lambda for this kind.
  error::Result<error::HttpResponse> answer = db::models::invalid_model_response();
  // `with_table` maps the kind to its model type and calls the lambda with it as `M`.
  with_table(path->kind, [&]<class M>(const M&) {
    const std::string what = lower_kind(path->kind);
    // Only the path user's rows: ids of other owners are skipped as if they did not exist.
    auto count = delete_owned<M>(db, *body->ids, *owner);
    // A failed delete is answered as 400 DatabaseError, with the debug text as detail.
    answer = count ? deleted("successfully deleted user " + what, *count, body->ids, std::nullopt)
                   : not_deleted("error deleting user " + what, error::ResponseCode::DatabaseError,
                                 error::debug_string(error::Error(count.error())));
  });
  return answer;
}

}  // namespace kx_app_lib::routes::models
