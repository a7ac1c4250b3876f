/*
 * Answers a user's parameter values in two ways: the latest stored device and user values held in
 * the application state, and in-memory recordables chosen by a request body. Both take the path
 * user, run the user guard and get the application state before reading. Neither route changes
 * state. Unlike the device routes, they have no separate missing-segment refusal, so a missing
 * {user_id} gives path_user's Generic error.
 */
#include "kx-core/kx-app-lib/routes/app/params.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kx-core/kx-app-lib/db/recordable/query.h"
#include "kx-core/kx-app-lib/routes/app/common.h"
#include "kx-core/kx-app-lib/routes/auth/body.h"
#include "kx-core/kx-app-lib/web/params/params.h"
#include "kx-core/kx-param/stored_params.h"

namespace kx_app_lib::routes::app::params {

namespace {

// Both routes answer with this message, holding the user as its fmt formatter writes it.
std::string fetched_message(UserId user) { return fmt::format("fetched stored params for user: {}", user); }

}  // namespace

error::Result<error::HttpResponse> get_stored_params(server::http::Exchange& exchange) {
  auto user = path_user(exchange);
  if (!user) return std::unexpected(user.error());
  if (auto caller = guard_user(exchange, *user); !caller) return std::unexpected(caller.error());
  auto state = app_state(exchange);
  if (!state) return std::unexpected(state.error());
  // Device and user values come from two separate calls, so they are two reads and not one
  // snapshot.
  const auto device_params = state->get_stored_device_params(*user);
  const auto user_params = state->get_stored_user_params(*user);
  // GetUserParamsFromStateResponsePayload: each list written by its own writer, under its lock.
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
  // ordered_json keeps the keys in the order written, device params before user params, not the
  // byte order of plain json.
  kx_param::to_json(data["stored_device_params"], device_params);
  kx_param::to_json(data["stored_user_params"], user_params);
  return web::request::render::json(200, web::response::success(std::move(data), fetched_message(*user)));
}

error::Result<error::HttpResponse> get_stored_params_from_request(server::http::Exchange& exchange) {
  auto body = read_body<web::params::GetUserParamsFromDbRequestPayload>(exchange);
  if (!body) return body.error();
  auto user = path_user(exchange);
  if (!user) return std::unexpected(user.error());
  if (auto caller = guard_user(exchange, *user); !caller) return std::unexpected(caller.error());
  auto state = app_state(exchange);
  if (!state) return std::unexpected(state.error());
  auto data = db::recordable::get_in_memory_recordables_from_request(*user, *state, *body);
  // Any failure of the in-memory read is replaced by one Generic error; its own error is not
  // passed on.
  if (!data) return std::unexpected(error::Generic{"error fetching stored params for user"});
  return web::request::render::json(200, web::response::success(std::move(*data), fetched_message(*user)));
}

}  // namespace kx_app_lib::routes::app::params
