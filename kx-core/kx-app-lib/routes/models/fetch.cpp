// One stored row by id (GET api/users/{user_id}/{models}/{model_id} and GET api/{models}/{model_id})
// and the public lists (GET api/{models}).

#include "kx-core/kx-app-lib/routes/models/access.h"
#include "kx-core/kx-app-lib/routes/models/models.h"
#include "kx-core/kx-app-lib/routes/models/recipe_logs.h"
#include "kx-core/kx-app-lib/routes/models/tables.h"
#include "kx-core/kx-app-lib/web/pagination/pagination_json.h"
#include "kx-core/kx-app-lib/web/request/capabilities.h"
#include "kx-core/kx-app-lib/web/request/query.h"
#include "kx-core/kx-app-lib/web/response/json_response.h"
#include "kx-core/kx-app-lib/web/users/models/models_json.h"
#include "kx-core/kx-json/json.h"

namespace kx_app_lib::routes::models {

namespace {

using web::pagination::PaginationRequestQuery;
using web::pagination::PaginationResponsePayload;
namespace render = web::request::render;
namespace paths = web::users::models;

// The row by id, found or not; a private row of someone else is refused. A public row needs no
// session; any other row needs its owner or an administrator.
template <class M>
error::Result<error::HttpResponse> fetch_row(const server::http::Exchange& exchange, kx_db::Connection& db,
                                             std::int32_t id) {
  // The table's name word, used in the failure and success messages.
  const std::string word(Table<M>::name);
  // A database error is refused, while a missing row goes on: it skips the guard and is answered
  // 200 with no data.
  auto row = kx_db::find_by_id<M>(db, id);
  if (!row) return std::unexpected(error::Generic{"error fetching " + word});
  // Only a private row needs a caller, who must be its owner or an administrator; rows with no
  // `is_public` value count as private.
  if (*row && !(*row)->is_public.value_or(false)) {
    auto caller = web::guard::require_row(exchange, db, (*row)->user_id, false, web::guard::RowAccess::Read);
    if (!caller) return std::unexpected(caller.error());
  }
  web::response::JSONResponse<M> answer{std::move(*row), "successfully fetched user " + word, std::nullopt,
                                        web::response::JSONResponseStatus::Success};
  return render::json(200, answer);
}

template <class M>
error::Result<error::HttpResponse> public_page(const PaginationRequestQuery& query, kx_db::Connection& db,
                                               std::string_view what) {
  // The query's page and sort become the table's query parameters. The page result pairs the rows
  // with the value that `from_params` takes to build the pagination block.
  const auto params = Table<M>::params(std::optional<PaginationRequestQuery>(query));
  auto page = Table<M>::public_page(params, db);
  if (!page) return std::unexpected(error::Generic{kx_db::to_string(page.error())});
  using Payload = std::conditional_t<
      std::is_same_v<M, kx_entity::setup::Model>, paths::GetUserSetupsResponsePayload,
      std::conditional_t<std::is_same_v<M, kx_entity::layout::Model>, paths::GetUserLayoutsResponsePayload,
                         paths::GetUserRecipesResponsePayload>>;
  // The payload type is chosen at compile time: setups and layouts get their own payload, and any
  // other model gets the recipes payload.
  web::pagination::WithPagination<Payload> data{
      {std::move(page->first)}, PaginationResponsePayload::from_params(params, query.sort_key, page->second)};
  return render::json(200, web::response::success(std::move(data), "successfully fetched public " + std::string(what)));
}

// A 400 error answer whose message and detail are both "invalid model", with the given code.
error::HttpResponse invalid_model(error::ResponseCode code) {
  const std::string text = "invalid model";
  web::response::JSONResponse<web::response::Empty, std::string, std::string> answer{
      std::nullopt, text, web::response::JSONResponseError<std::string>{error::wire_code(code), text},
      web::response::JSONResponseStatus::Error};
  return render::json(400, answer);
}

}  // namespace

// The path user's guard runs first, with the download flag for recipe logs. For rows, `fetch_row`
// then checks the row's own owner as well.
error::Result<error::HttpResponse> get_users_model(server::http::Exchange& exchange) {
  using paths::UserModel;
  auto path = paths::get_user_id_and_model_and_model_id(exchange.params);
  if (!path) return paths::handle_bad_request(path.error());
  auto connection = connect(exchange);
  if (!connection) return std::unexpected(connection.error());
  kx_db::Connection& db = **connection;
  const bool logs = path->kind == UserModel::RecipeLogs;
  auto caller = require_path_user(exchange, db, path->user,
                                  logs ? std::optional{web::guard::Permission::DownloadRecipeLogs} : std::nullopt);
  if (!caller) return std::unexpected(caller.error());

  if (logs) {
    std::optional<std::string> named;
    // The query must hold exactly one "path". None, two (e.g. "path=a&path=b") or an unparsable
    // query all end as MissingRequestContent.
    if (auto pairs = web::request::query::pairs(query_text(exchange.request))) {
      int seen = 0;
      for (const auto& pair : *pairs) {
        if (pair.key == "path") {
          named = pair.value;
          ++seen;
        }
      }
      if (seen != 1) named.reset();
    }
    if (!named) return std::unexpected(error::ResponseCode::MissingRequestContent);
    auto state = web::request::app_state(exchange);
    if (!state) return std::unexpected(state.error());
    // Reads the named file from the path user's log folder and answers its content and file name
    // as JSON.
    auto files = recipe_logs::get_recipe_logs_by_paths(recipe_logs::user_log_folder(*state->settings(), path->user),
                                                       {*named});
    if (!files) return std::unexpected(files.error());
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    data["content"] = std::move(files->front().first);
    data["filename"] = std::move(files->front().second);
    return render::json(200, web::response::success(std::move(data), std::string("successfully fetched recipe log")));
  }
  // Every kind other than recipe logs needs a model id in the path.
  if (!path->model_id) return paths::handle_bad_request(std::nullopt);
  // The default is a bad request, which stays if `with_table` does not call the lambda for this
  // kind.
  error::Result<error::HttpResponse> answer = paths::handle_bad_request(std::nullopt);
  with_table(path->kind, [&]<class M>(const M&) { answer = fetch_row<M>(exchange, db, *path->model_id); });
  return answer;
}

// An unreadable pagination query gets a plain-text 400 before any connection is taken. Only
// setups, layouts and recipes have public lists; any other kind gets the invalid-model answer.
error::Result<error::HttpResponse> get_public_models(server::http::Exchange& exchange) {
  auto query = web::request::query::read<PaginationRequestQuery>(query_text(exchange.request));
  if (!query) {
    return error::HttpResponse{400, "text/plain; charset=utf-8", web::request::query::refusal_text(query.error())};
  }
  auto connection = connect(exchange);
  if (!connection) return std::unexpected(connection.error());
  auto kind = paths::get_model(exchange.params);
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case paths::UserModel::Setups: return public_page<kx_entity::setup::Model>(*query, **connection, "setups");
    case paths::UserModel::Layouts: return public_page<kx_entity::layout::Model>(*query, **connection, "layouts");
    case paths::UserModel::Recipes: return public_page<kx_entity::recipe::Model>(*query, **connection, "recipes");
    default: return invalid_model(error::ResponseCode::InvalidModel);
  }
}

// No path user is involved here, so any guard comes only from `fetch_row`. A public row needs no
// session, and any other row needs its owner or an administrator.
error::Result<error::HttpResponse> get_model(server::http::Exchange& exchange) {
  const auto id_text = server::router::param(exchange.params, "model_id");
  if (!id_text) {
    const std::string text = "missing user_id or model_id in query params.";
    web::response::JSONResponse<web::response::Empty, std::string, std::string> answer{
        std::nullopt, text,
        web::response::JSONResponseError<std::string>{error::wire_code(error::ResponseCode::InvalidRequestContent),
                                                      text},
        web::response::JSONResponseStatus::Error};
    return render::json(400, answer);
  }
  auto connection = connect(exchange);
  if (!connection) return std::unexpected(connection.error());
  // The id is parsed as a wide signed number so that out-of-range values can be told apart. For
  // example, 2147483648 parses but is refused below as InvalidRequestContent.
  const auto id = web::request::query::parse_signed(*id_text);
  auto kind = paths::get_model(exchange.params);
  if (!kind) return std::unexpected(kind.error());
  if (!id || *id < INT32_MIN || *id > INT32_MAX) return invalid_model(error::ResponseCode::InvalidRequestContent);
  // The default answer stays if `with_table` does not call the lambda for this kind.
  error::Result<error::HttpResponse> answer = invalid_model(error::ResponseCode::InvalidRequestContent);
  with_table(*kind, [&]<class M>(const M&) { answer = fetch_row<M>(exchange, **connection, static_cast<std::int32_t>(*id)); });
  return answer;
}

}  // namespace kx_app_lib::routes::models
