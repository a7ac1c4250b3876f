/*
 * HTTP handlers for a user's recipe: queue it (optionally with code), activate a saved recipe row,
 * report its status, update its file data and take CSV input from a multipart form. Each handler
 * reads its input, resolves the user, runs the guard and fetches the application state before
 * acting. Queueing also sends the handler's log events to the job queue when the worker has one. A
 * small media-type check decides which form parts count as CSV.
 */
#include "kx-core/kx-app-lib/routes/app/recipe.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "kx-core/common/system/recipe_file_data_json.h"
#include "kx-core/common/system/recipe_files.h"
#include "kx-core/kx-app-lib/db/models/recipe.h"
#include "kx-core/kx-app-lib/handlers/handler_response.h"
#include "kx-core/kx-app-lib/routes/app/common.h"
#include "kx-core/kx-app-lib/routes/app/setup.h"
#include "kx-core/kx-app-lib/routes/auth/body.h"
#include "kx-core/kx-app-lib/state/recipe/control.h"
#include "kx-core/kx-app-lib/web/recipe/recipe.h"
#include "kx-core/kx-app-lib/web/request/capabilities.h"
#include "kx-core/kx-app-lib/web/request/multipart.h"
#include "kx-core/kx-app-lib/web/request/query.h"

namespace kx_app_lib::routes::app::recipe {

namespace {

using error::ResponseCode;
using web::response::success;

// When a queue exists, the result is whatever queue_log_events gives; without one it succeeds with
// nothing queued.
error::Result<void> queue_events(const server::http::Exchange& exchange, handlers::HandlerResponse& response) {
  // Without a job queue (a worker built without one) the events are dropped.
  if (auto queue = web::request::job_queue::queue_handle(exchange)) return response.queue_log_events(*queue);
  return {};
}

// Goes through unsigned char because tolower on a negative char is undefined, e.g. "Text/CSV"
// becomes "text/csv".
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Strips only spaces and tabs, not other whitespace.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// Trace: "Text/CSV ; charset=utf-8" is cut at ';' to "Text/CSV ", trimmed to "Text/CSV" and
// lowered to "text/csv", which matches. A part without a filename never matches, and a type
// without ';' is compared whole.
bool is_csv_file_part(const std::optional<std::string>& filename, const std::optional<std::string>& content_type) {
  if (!filename || !content_type) return false;
  const std::string_view media(*content_type);
  return lower(trim(media.substr(0, media.find(';')))) == "text/csv";
}

error::Result<error::HttpResponse> queue_recipe(server::http::Exchange& exchange) {
  auto body = read_body<web::recipe::QueueRecipeRequestPayload>(exchange);
  if (!body) return body.error();
  auto user = path_user(exchange);
  if (!user) return std::unexpected(user.error());
  auto caller = guard_user(exchange, *user);
  if (!caller) return std::unexpected(caller.error());
  // The hub runs this code as a python child process.
  if (body->code && !web::guard::holds(*caller, web::guard::Permission::ModifyRecipes)) {
    // A queue request without code needs only the user guard; with code but without the
    // permission, the answer is Unauthorized before the state is touched.
    return std::unexpected(ResponseCode::Unauthorized);
  }
  auto state = app_state(exchange);
  if (!state) return std::unexpected(state.error());

  const auto status = state->setup(*user).recipe().to_recipe_status_data();
  // An active recipe is replaced only when force is true, and a missing force counts as false.
  // This refusal still answers HTTP 200, with data 1 and the RecipeIsActive code, where a queued
  // recipe answers data 0.
  if (status.active && !body->force.value_or(false)) {
    using namespace web::response;
    JSONResponse<web::recipe::QueueRecipeResponsePayload, std::string, std::string> refused{
        web::recipe::QueueRecipeResponsePayload{1}, fmt::format("a recipe is active for user: {}", *user),
        JSONResponseError<std::string>{error::wire_code(ResponseCode::RecipeIsActive),
                                       std::string(error::text(ResponseCode::RecipeIsActive))},
        JSONResponseStatus::Error};
    return web::request::render::json(200, refused);
  }
  // The session caller's id is passed apart from the path user, since guard_user lets an admin act
  // for another user.
  const auto app_user = UserId::user(static_cast<std::uint64_t>(caller->id));
  auto queued = state->queue_recipe(app_user, *user, std::move(body->code));
  if (!queued) {
    // What the failed start already did (the earlier process killed) is audited all the same.
    (void)queue_events(exchange, queued.error().response);
    return std::unexpected(std::move(queued.error().error));
  }
  // After a successful start, a failure to queue the log events turns the answer into an error
  // even though the recipe was queued.
  if (auto logged = queue_events(exchange, *queued); !logged) return std::unexpected(logged.error());
  return web::request::render::json(
      200, success(web::recipe::QueueRecipeResponsePayload{0}, fmt::format("queued recipe for user: {}", *user)));
}

error::Result<error::HttpResponse> activate_recipe(server::http::Exchange& exchange) {
  auto body = read_body<web::setup::ActivateModelRequestPayload>(exchange);
  if (!body) return body.error();
  // The first member of the pair is the numeric user compared with the row's owner below; both
  // members are passed on to activate_model.
  auto user = setup::activation_user(exchange, *body);
  if (!user) return std::unexpected(user.error());
  auto pool = web::request::database_pool::db(exchange);
  if (!pool) return std::unexpected(pool.error());
  auto connection = pool->get().acquire();
  if (!connection) return std::unexpected(connection.error());
  // The row is looked up by the body's model id on one pooled connection.
  auto row = db::recipe::get_recipe_by_id(*body->model_id, **connection);
  const auto missing = [] { return std::unexpected(error::Error(error::Generic{"Missing user_id"})); };
  // A failed lookup, an absent row and a row the user may not use all give the same "Missing
  // user_id" error, so the answer does not tell them apart.
  if (!row || !*row) return missing();
  // A public row is allowed for any user; otherwise the row's user_id must equal the user. Row
  // user_id 5 with user 5 passes; a row that has no owner and is not public fails.
  const bool allowed = (*row)->is_public.value_or(false) ||
                       ((*row)->user_id && *(*row)->user_id == static_cast<std::int32_t>(user->first));
  if (!allowed) return missing();
  auto state = app_state(exchange);
  if (!state) return std::unexpected(state.error());
  return setup::activate_model(exchange, *body, *state, kx_entity::ActivatableModel{std::move(**row)}, user->first,
                               user->second);
}

error::Result<error::HttpResponse> get_recipe_status(server::http::Exchange& exchange) {
  auto query = web::request::query::read<web::recipe::GetRecipeStatusQuery>(query_of(exchange));
  if (!query) return query_refusal(query.error());
  // This route takes the user from the query's user_id, not from the path; a query without it
  // gives the Generic error.
  if (!query->user_id) return std::unexpected(error::Generic{"Missing user_id"});
  auto user = common::types::user::parse_user_id(*query->user_id);
  if (!user) return std::unexpected(common::error::Error(user.error()));
  if (auto caller = guard_user(exchange, *user); !caller) return std::unexpected(caller.error());
  auto state = app_state(exchange);
  if (!state) return std::unexpected(state.error());
  const auto status = state->setup(*user).recipe().to_recipe_status_data();
  // The status text is mapped to its numeric code and an unknown text reports 0, so an inactive
  // recipe with an unknown status answers {0, 0}.
  const auto code = kx_types::recipe::status_from_text(status.status);
  web::recipe::GetRecipeStatusResponsePayload data{
      {status.active ? 1u : 0u, code ? static_cast<std::uint64_t>(*code) : 0u}};
  return web::request::render::json(200, success(data, fmt::format("fetched recipe status for user: {}", *user)));
}

error::Result<error::HttpResponse> get_recipe_data(server::http::Exchange& exchange) {
  auto body = read_body<common::system::settings::recipe::RecipeFileData>(exchange);
  if (!body) return body.error();
  auto user = path_user(exchange);
  if (!user) return std::unexpected(user.error());
  if (auto caller = guard_user(exchange, *user); !caller) return std::unexpected(caller.error());
  auto state = app_state(exchange);
  if (!state) return std::unexpected(state.error());
  // The user is passed in its text form to update the per-user recipe file data in the settings;
  // the updated data is the answer.
  auto data = common::system::settings::recipe::update_user_recipe_file_data(
      *state->settings(), common::types::user::to_string(*user), *body);
  if (!data) return std::unexpected(data.error());
  return web::request::render::json(200,
                                    success(std::move(*data), fmt::format("updated recipe data for user: {}", *user)));
}

error::Result<error::HttpResponse> recipe_input(server::http::Exchange& exchange) {
  auto user = path_user(exchange);
  if (!user) return std::unexpected(user.error());
  if (auto caller = guard_user(exchange, *user); !caller) return std::unexpected(caller.error());
  auto state = app_state(exchange);
  if (!state) return std::unexpected(state.error());

  // The form is read only after the guard has passed, so an upload from a refused caller is never
  // parsed.
  auto parts = read_small_form(exchange);
  if (!parts) return std::move(parts.error());
  // CSV parts are handed over in form order and other parts are skipped. The first failure ends
  // the request, with earlier parts already taken, and a form with no CSV part still answers
  // success.
  for (const auto& part : *parts) {
    if (!is_csv_file_part(part.filename, part.content_type)) continue;
    if (auto taken = state->set_recipe_csv_input(*user, part.data); !taken) return std::unexpected(taken.error());
  }
  return web::request::render::json(
      200, web::response::success_message(fmt::format("uploaded user recipe input for: {}", *user)));
}

}  // namespace kx_app_lib::routes::app::recipe
