// POST api/users/{user_id}/{models}/save[/{model_id}]: create a setup, layout or recipe, update
// one by id, or overwrite one by name ("force").

#include "kx-core/kx-app-lib/routes/models/save.h"

#include <nlohmann/json.hpp>

#include "kx-core/kx-app-lib/routes/auth/body.h"
#include "kx-core/kx-app-lib/routes/models/access.h"
#include "kx-core/kx-app-lib/routes/models/models.h"
#include "kx-core/kx-app-lib/routes/models/tables.h"
#include "kx-core/kx-app-lib/web/request/capabilities.h"
#include "kx-core/kx-app-lib/web/response/json_response.h"
#include "kx-core/kx-app-lib/web/sandbox/sandbox.h"
#include "kx-core/kx-app-lib/web/users/save_users_model_json.h"
#include "kx-core/kx-json/json.h"

namespace kx_app_lib::routes::models {

namespace {

using web::users::models::SaveUsersModelRequestPayload;
using web::users::models::UserModel;
namespace render = web::request::render;

// Parsing runs with no callback and exceptions off; invalid text yields a discarded value, which
// becomes none.
std::optional<nlohmann::json> as_json(const std::string& text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Update by id: only a row of the path's user (any row for the lab user, whose path only an
// administrator reaches); any other id is not found.
template <class M>
error::Result<void> update_by_id(kx_db::Connection& db, std::int32_t id, std::optional<std::int32_t> owner,
                                 const SaveUsersModelRequestPayload& body) {
  // find_by_id yields a result holding an optional row; the database error passes through
  // unchanged.
  auto row = kx_db::find_by_id<M>(db, id);
  if (!row) return std::unexpected(row.error());
  // With no owner, no ownership check is made; a row of another user gets the same RecordNotFound
  // answer as a missing id.
  if (!*row || (owner && (*row)->user_id != owner)) return std::unexpected(error::ResponseCode::RecordNotFound);
  // The change set starts from the stored row, and apply writes the body's fields over it before
  // the update.
  kx_entity::ActiveModel<M> changes(std::move(**row));
  Table<M>::apply(body, changes);
  if (auto stored = kx_db::update(db, changes); !stored) return std::unexpected(stored.error());
  return {};
}

template <class M>
error::Result<void> create(kx_db::Connection& db, std::int32_t owner, SaveUsersModelRequestPayload body) {
  // Whatever user_id the body carried, the new row is created with the path's row owner.
  body.user_id = owner;
  auto changes = Table<M>::create();
  Table<M>::apply(body, changes);
  if (auto stored = kx_db::insert(db, changes); !stored) return std::unexpected(stored.error());
  return {};
}

// Without force, a clash with an existing name is refused first. Then, for every kind but layouts,
// the body is merged with live state. The row is then updated by id, overwritten or created by
// name when force is set, or created. A path user with no row owner can only update by id, and
// only when force is set.
template <class M>
error::Result<error::HttpResponse> save(const server::http::Exchange& exchange, kx_db::Connection& db,
                                        const web::users::models::ModelPath& path, SaveUsersModelRequestPayload body,
                                        const web::guard::Caller& caller) {
  const std::optional<std::int32_t> owner = row_user(path.user);
  const std::string name = body.name.value_or("");
  // The refusal and the success message both name the kind as the front-end shows it ("Setups").
  const std::string kind_text(web::users::models::display_text(path.kind));
  // The name check runs whenever force is unset, whether or not a model_id is given.
  if (!body.force) {
    if (!owner) return std::unexpected(error::ResponseCode::InvalidRequestContent);
    auto exists = db::models::name_exists(Table<M>::name, body.name, *owner, db);
    if (!exists) return std::unexpected(exists.error());
    if (*exists) {
      web::response::JSONResponse<web::response::Empty, std::string, web::response::Empty> answer{
          std::nullopt, kind_text + " with name " + name + " already exists.",
          web::response::JSONResponseError<web::response::Empty>{error::wire_code(error::ResponseCode::RecordExists), {}},
          web::response::JSONResponseStatus::Error};
      // The clash is a 400 in the JSON envelope carrying the RecordExists wire code, not a bare
      // error code.
      return render::json(400, answer);
    }
  }
  if (Table<M>::kind != UserModel::Layouts) {
    auto state = web::request::app_state(exchange);
    if (!state) return std::unexpected(state.error());
    // The raw user_id path text is passed on and parsed again inside update_payload_from_state.
    const auto user_text = server::router::param(exchange.params, "user_id").value_or("");
    if (auto merged = update_payload_from_state(user_text, body, *state); !merged) return std::unexpected(merged.error());
  }
  // Moving a row to another owner is an administrator's act.
  if (!caller.is_admin) body.user_id.reset();

  // A default-made Result<void> holds success, so the forced overwrite branch only assigns it on
  // failure.
  error::Result<void> done;
  if (path.model_id) {
    done = update_by_id<M>(db, *path.model_id, owner, body);
  } else if (!owner) {
    done = std::unexpected(error::ResponseCode::InvalidRequestContent);
  } else if (body.force && body.name) {
    auto row = find_by_name<M>(db, *body.name, *owner);
    if (!row) return std::unexpected(row.error());
    if (*row) {
      kx_entity::ActiveModel<M> changes(std::move(**row));
      Table<M>::apply(body, changes);
      if (auto stored = kx_db::update(db, changes); !stored) done = std::unexpected(stored.error());
    } else {
      // Nothing of that name to overwrite: the save creates it, as it would without "force".
      done = create<M>(db, *owner, std::move(body));
    }
  } else {
    done = create<M>(db, *owner, std::move(body));
  }
  if (!done) return std::unexpected(done.error());
  return render::json(200, web::response::success_message("successfully saved user " + kind_text + ": " + name));
}

}  // namespace

// Leaves the payload as it is unless "current" is true, the user is numbered, and a mode is set.
// For example, user 3 with mode Lab takes the lab user's session and setup, and with any other
// mode takes user 3's. A session with no sandbox stores JSON null; sandbox or setup text that
// fails to parse leaves the body's value in place.
error::Result<void> update_payload_from_state(std::string_view user_text, SaveUsersModelRequestPayload& payload,
                                              const state::AppState& state) {
  auto user = common::types::user::parse_user_id(user_text);
  if (!user) return std::unexpected(common::error::Error{user.error()});
  if (!payload.current.value_or(false) || user->is_lab() || !payload.mode) return {};
  const UserId whose = *payload.mode == common::types::mode::Mode::Lab ? UserId::lab() : *user;
  const auto sandbox = state.session(whose).sandbox_data();
  if (!sandbox) {
    payload.sandbox_data = nlohmann::json();
  } else if (auto value = as_json(kx_json::to_text(*sandbox))) {
    payload.sandbox_data = std::move(*value);
  }
  if (auto value = as_json(state.setup(whose).small().to_json().dump())) payload.setup = std::move(*value);
  return {};
}

// The steps run in this order: path, body, connection, guard, the recipe-code permission check,
// then the per-table save. Each step's failure ends the request before the next one.
error::Result<error::HttpResponse> save_users_model(server::http::Exchange& exchange) {
  auto path = web::users::models::get_user_id_and_model_and_model_id(exchange.params);
  if (!path) return web::users::models::handle_bad_request(path.error());
  auto body = read_body<SaveUsersModelRequestPayload>(exchange);
  // The body reader's failure is already the answer to send and is returned as it is.
  if (!body) return std::move(body.error());
  auto connection = connect(exchange);
  if (!connection) return std::unexpected(connection.error());
  kx_db::Connection& db = **connection;
  auto caller = require_path_user(exchange, db, path->user);
  if (!caller) return std::unexpected(caller.error());
  // Only a recipe save that carries code needs ModifyRecipes; a recipe body without code passes
  // with the path-user guard alone.
  if (path->kind == UserModel::Recipes && body->code && !web::guard::holds(*caller, web::guard::Permission::ModifyRecipes)) {
    return std::unexpected(error::ResponseCode::Unauthorized);
  }
  // The preset invalid-model answer stays when with_table finds no table for the kind, as for log
  // events or settings.
  error::Result<error::HttpResponse> answer = db::models::invalid_model_response();
  // The template lambda takes M from the default-made row that with_table passes, so save<M> is
  // written once for all three tables.
  with_table(path->kind, [&]<class M>(const M&) { answer = save<M>(exchange, db, *path, std::move(*body), *caller); });
  return answer;
}

}  // namespace kx_app_lib::routes::models
