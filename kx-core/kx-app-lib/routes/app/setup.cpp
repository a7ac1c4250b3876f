/*
 * Route handlers for a user's live setup. Each one finds the target user from the path or the
 * body, runs the guard for that user (or for administrators), gets the application state from the
 * exchange, then acts on it and renders a 200 JSON answer. Any failed step returns at once as the
 * Result's error, so the state is read or changed only after the guard has passed. Activation goes
 * from activate_setup to activation_user, then to a database row lookup with a visibility check,
 * and ends in activate_model. activate_model picks the lab or the user as target, refuses while a
 * recipe is active unless forced, kills an active recipe for recipe rows and loads the model into
 * the state.
 */
#include "kx-core/kx-app-lib/routes/app/setup.h"

#include <charconv>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kx-core/common/types/mode.h"
#include "kx-core/kx-app-lib/db/models/setup.h"
#include "kx-core/kx-app-lib/handlers/handler_response.h"
#include "kx-core/kx-app-lib/routes/app/common.h"
#include "kx-core/kx-app-lib/routes/auth/body.h"
#include "kx-core/kx-app-lib/state/mock.h"
#include "kx-core/kx-app-lib/state/recipe/control.h"
#include "kx-core/kx-app-lib/state/user_setup.h"
#include "kx-core/kx-app-lib/web/cast/cast_to_i64.h"
#include "kx-core/kx-app-lib/web/request/capabilities.h"
#include "kx-core/kx-app-lib/web/request/render.h"
#include "kx-core/kx-app-lib/web/sandbox/update.h"

namespace kx_app_lib::routes::app::setup {

namespace {

using common::types::mode::Mode;
using web::response::success;
using web::response::success_message;

// One error for several failures: no user_id, an unusable number, no model_id, a missing row and a
// row the caller may not read. The client cannot tell them apart.
error::Error missing_user() { return error::Generic{"Missing user_id"}; }

}  // namespace

// The answer body comes from state::user_setup_answer_body as finished text and is sent as it is
// with the JSON content type, not wrapped again by render::json.
error::Result<error::HttpResponse> get_user_setup(server::http::Exchange& exchange) {
  auto user = path_user(exchange);
  if (!user) return std::unexpected(user.error());
  if (auto caller = guard_user(exchange, *user); !caller) return std::unexpected(caller.error());
  auto state = app_state(exchange);
  if (!state) return std::unexpected(state.error());
  auto body =
      state::user_setup_answer_body(*state, *user, false, false, fmt::format("fetched setup for user: {}", *user));
  // An error from building the body is returned unchanged, not as a 200 answer.
  if (!body) return std::unexpected(body.error());
  return error::HttpResponse{web::request::render::http_status_for(200),
                             std::string(web::request::render::kJsonContentType), std::move(*body)};
}

error::Result<error::HttpResponse> clear_setup(server::http::Exchange& exchange) {
  auto user = path_user(exchange);
  if (!user) return std::unexpected(user.error());
  if (auto caller = guard_user(exchange, *user); !caller) return std::unexpected(caller.error());
  auto state = app_state(exchange);
  if (!state) return std::unexpected(state.error());
  // The clear has no result to check, so the route always answers success once the guard and state
  // lookups pass.
  state->clear_setup(*user);
  return web::request::render::json(200, success_message(fmt::format("cleared setup for user: {}", *user)));
}

error::Result<error::HttpResponse> update_user_sandbox(server::http::Exchange& exchange) {
  // The body is read before the user and the guard, so a malformed or oversized body gets the
  // plain-text 400/413 even when the caller is not authorized.
  auto body = read_body<web::sandbox::UpdateUserSandboxRequestPayload>(exchange);
  // The refusal is returned as the route's successful answer, not as an application error.
  if (!body) return body.error();
  auto user = path_user(exchange);
  if (!user) return std::unexpected(user.error());
  if (auto caller = guard_user(exchange, *user); !caller) return std::unexpected(caller.error());
  auto state = app_state(exchange);
  if (!state) return std::unexpected(state.error());
  // With no sandbox_data in the body the stored data is left as it was, yet the answer still
  // reports an update.
  if (body->sandbox_data) state->session(*user).update_sandbox_data(std::move(*body->sandbox_data));
  return web::request::render::json(200, success(web::sandbox::UpdateUserSandboxResponsePayload{0},
                                                 fmt::format("updated user sandbox data for user: {}", *user)));
}

error::Result<error::HttpResponse> load_mock_lab_devices(server::http::Exchange& exchange) {
  // The mock set's number comes from the path parameter "mock_setup".
  const auto text = server::router::param(exchange.params, "mock_setup");
  if (!text) return std::unexpected(error::Generic{"Missing mock_setup"});
  std::uint8_t number = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), number);
  // Parsing accepts only the whole text as a uint8_t. "3" reads 3. "3a" fails because the parse
  // stops before the end. "300" fails with result_out_of_range. Empty text fails.
  const bool read = !text->empty() && ec == std::errc{} && end == text->data() + text->size();
  // Numbers with no known mock set come back as nullopt and end up as the same "bad mock_setup id"
  // error as unparsable text.
  const auto mock = read ? state::mock::mock_lab_setup_from(number) : std::nullopt;
  if (!mock) return std::unexpected(error::Generic{"bad mock_setup id"});
  // The administrator check comes after the id is parsed, so a bad id is reported before
  // authorization is checked.
  if (auto caller = guard_admin(exchange); !caller) return std::unexpected(caller.error());
  auto state = app_state(exchange);
  if (!state) return std::unexpected(state.error());
  if (auto loaded = state->load_mock_lab_devices(*mock); !loaded) return std::unexpected(loaded.error());
  return web::request::render::json(200, success_message(std::string("loaded mock lab devices")));
}

error::Result<std::pair<std::uint64_t, web::guard::Caller>> activation_user(
    const server::http::Exchange& exchange, const web::setup::ActivateModelRequestPayload& body) {
  if (!body.user_id) return std::unexpected(missing_user());
  // The text id is converted with cast_to_i64. For example, "42" gives 42, and text that is not a
  // number gives no value.
  const auto number = web::cast::cast_to_i64(*body.user_id);
  // A negative number names no user (user numbers are row ids).
  if (!number || *number < 0 || !body.model_id) return std::unexpected(missing_user());
  // The number is known to be non-negative here, so it keeps its value in the unsigned type.
  const auto user_number = static_cast<std::uint64_t>(*number);
  auto caller = guard_user(exchange, UserId::user(user_number));
  if (!caller) return std::unexpected(caller.error());
  return std::pair{user_number, std::move(*caller)};
}

error::Result<error::HttpResponse> activate_setup(server::http::Exchange& exchange) {
  auto body = read_body<web::setup::ActivateModelRequestPayload>(exchange);
  if (!body) return body.error();
  auto user = activation_user(exchange, *body);
  if (!user) return std::unexpected(user.error());
  auto pool = web::request::database_pool::db(exchange);
  if (!pool) return std::unexpected(pool.error());
  auto connection = pool->get().acquire();
  if (!connection) return std::unexpected(connection.error());
  // The lookup yields an outer database result and an inner optional row; both layers are checked
  // on the next line.
  auto row = db::setup::get_setup_by_id(*body->model_id, **connection);
  // A missing row, a database error and a row of another user that is not public look alike.
  if (!row || !*row) return std::unexpected(missing_user());
  // The row may be activated if it is public, with a missing flag counting as not public, or if
  // its owner is the requested user. For example, user 42 may activate a private row whose user_id
  // is 42.
  const bool allowed = (*row)->is_public.value_or(false) ||
                       ((*row)->user_id && *(*row)->user_id == static_cast<std::int32_t>(user->first));
  if (!allowed) return std::unexpected(missing_user());
  auto state = app_state(exchange);
  if (!state) return std::unexpected(state.error());
  // The row is moved into the model; the pair from activation_user supplies the user number and
  // the guard's caller.
  return activate_model(exchange, *body, *state, kx_entity::ActivatableModel{std::move(**row)}, user->first,
                        user->second);
}

error::Result<error::HttpResponse> activate_model(const server::http::Exchange& exchange,
                                                  const web::setup::ActivateModelRequestPayload& body,
                                                  const state::AppState& state, kx_entity::ActivatableModel model,
                                                  std::uint64_t user_number, const web::guard::Caller& caller) {
  // An absent "mode" is passed as nullopt, so parse_optional_mode decides the default; text it
  // does not accept becomes an error here.
  auto mode = common::types::mode::parse_optional_mode(
      body.mode ? std::optional<std::string_view>(*body.mode) : std::nullopt);
  if (!mode) return std::unexpected(common::error::Error(mode.error()));
  // The lab user's setup drives the lab's hardware.
  if (*mode == Mode::Lab && !caller.is_admin) return std::unexpected(error::ResponseCode::Unauthorized);

  // In lab mode the target is the lab user, whatever user_id the body named.
  const UserId target = *mode == Mode::Lab ? UserId::lab() : UserId::user(user_number);
  // The recipe status is read before anything is activated, so the answer reports the target's
  // state as it was before this request.
  const auto recipe_state = state.setup(target).recipe().to_recipe_status_data();
  web::setup::ActivateModelResponsePayload data;
  data.recipe = recipe_state;
  data.mode = std::string(common::types::mode::to_string(*mode));
  if (*mode == Mode::Lab) {
    // The lab's device list is parsed with exceptions off, so unparsable text leaves a discarded
    // JSON value instead of throwing.
    data.lab = nlohmann::ordered_json::parse(state.get_device_list(UserId::lab()).to_text(), nullptr, false);
    // Guessed links are filled in only when the body gave none.
    if (!body.device_links) data.device_links = state.guess_device_links(model);
  }
  data.model = model;

  // data is captured by reference, so every answer sends data as filled in up to this point.
  const auto answer = [&](std::string message) {
    return web::request::render::json(200, success(data, std::move(message)));
  };
  // While the target has an active recipe, the request is refused unless "force" is true. The
  // refusal is still HTTP 200, with an error envelope carrying RecipeIsActive and the current
  // data.
  if (recipe_state.active && !body.force.value_or(false)) {
    using namespace web::response;
    JSONResponse<web::setup::ActivateModelResponsePayload, std::string, std::string> refused{
        std::move(data), fmt::format("a recipe is active for user: {}", target),
        JSONResponseError<std::string>{error::wire_code(error::ResponseCode::RecipeIsActive),
                                       std::string(error::text(error::ResponseCode::RecipeIsActive))},
        JSONResponseStatus::Error};
    return web::request::render::json(200, refused);
  }
  // Lab mode without device links stops here: it answers with the guessed links and activates
  // nothing.
  if (*mode == Mode::Lab && !body.device_links) {
    return answer(fmt::format("no recipe is active for {}...", target));
  }

  const bool is_recipe = std::holds_alternative<kx_entity::recipe::Model>(model.model);
  // Only recipe models kill the running recipe; reaching here with an active recipe means "force"
  // was set.
  if (is_recipe && recipe_state.active) {
    // Through the state, which signals only the process the hub started for that user.
    auto killed = state.kill_recipe(UserId::user(static_cast<std::uint64_t>(caller.id)), target);
    // The kill's audit events are queued only when the exchange has a job queue; without one they
    // are not queued and no error is raised.
    if (auto queue = web::request::job_queue::queue_handle(exchange)) {
      if (auto queued = killed.queue_log_events(*queue); !queued) return std::unexpected(queued.error());
    }
  }
  // With no device links, nullopt is passed and no mapping is given to the state.
  std::optional<std::map<std::uint8_t, std::uint8_t>> mapping;
  if (body.device_links) mapping = body.device_links->into_mapping();
  const auto name = model.name().value_or("");
  state.activate_model(target, model, std::move(mapping));
  // An unnamed model shows as an empty name in the message.
  return answer(fmt::format("activated {} {} for user: {}", is_recipe ? "recipe" : "setup", name, target));
}

}  // namespace kx_app_lib::routes::app::setup
