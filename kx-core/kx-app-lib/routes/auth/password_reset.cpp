#include "kx-core/kx-app-lib/routes/auth/password_reset.h"

#include <string>

#include "kx-core/kx-app-lib/db/user/user.h"
#include "kx-core/kx-app-lib/routes/auth/body.h"
#include "kx-core/kx-app-lib/state/accounts/changes.h"
#include "kx-core/kx-app-lib/web/auth/auth_json.h"
#include "kx-core/kx-app-lib/web/auth/session_values.h"
#include "kx-core/kx-app-lib/web/guard/guard.h"
#include "kx-core/kx-app-lib/web/request/capabilities.h"
#include "kx-core/kx-app-lib/web/request/password/password.h"
#include "kx-core/kx-app-lib/web/request/query.h"
#include "kx-core/kx-app-lib/web/request/render.h"
#include "kx-core/kx-app-lib/web/response/json_response.h"
#include "kx-core/kx-util/password/password.h"

namespace kx_app_lib::routes::auth {

namespace {

using error::ResponseCode;
using web::auth::ResetPasswordResponsePayload;
using web::request::auth::Token;
using web::request::password::PasswordError;
namespace session_values = web::auth::session_values;
namespace render = web::request::render;

error::HttpResponse granted(server::http::Exchange& exchange, const std::string& token_user, std::string answer_user,
                            std::uint16_t code, std::string message, const db::UtcClock& clock) {
  const auto token = Token::make(web::request::auth::kTokenLifetime, token_user, clock);
  session_values::store(exchange.session, session_values::kResetPassword, token);
  exchange.session_changed = true;
  return render::json(200, web::response::success(ResetPasswordResponsePayload{token.token, std::move(answer_user), code},
                                                  std::move(message)));
}

// The rules, then the account, then "not the same password again". An application error is the
// outer failure; a PasswordError the inner one.
error::Result<std::expected<void, PasswordError>> is_valid_new_password(std::string_view username,
                                                                        std::string_view password,
                                                                        std::string_view confirmation,
                                                                        kx_db::Connection& db) {
  if (auto acceptable = web::request::password::is_acceptable_password(password, confirmation); !acceptable) {
    return std::expected<void, PasswordError>(std::unexpect, acceptable.error());
  }
  auto user = db::user::get_user_by_name_from_db(username, db);
  if (!user) return std::unexpected(user.error());
  if (!*user) return std::unexpected(ResponseCode::InvalidRequestContent);
  if ((*user)->password_hash) {
    auto same = kx_util::password::check_password(password, (*user)->password_hash);
    if (!same) return std::unexpected(same.error());
    if (*same) return std::expected<void, PasswordError>(std::unexpect, PasswordError::SameAsPrevious);
  }
  return std::expected<void, PasswordError>{};
}

error::HttpResponse filed_answer() {
  return render::json(200, web::response::success(ResetPasswordResponsePayload{std::nullopt, std::nullopt, 2},
                                                  std::string("an administrator has been notified of your password "
                                                              "reset request")));
}

}  // namespace

error::Result<error::HttpResponse> reset_user_password_request(server::http::Exchange& exchange,
                                                               const db::UtcClock& clock) {
  const std::string_view target(exchange.request.target().data(), exchange.request.target().size());
  const auto mark = target.find('?');
  auto query = web::request::query::read<web::auth::ResetPasswordRequest>(
      mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1));
  if (!query) {
    return error::HttpResponse{400, "text/plain; charset=utf-8", "Query deserialize error: " + query.error().text()};
  }
  auto pool = web::request::database_pool::db(exchange);
  if (!pool) return std::unexpected(pool.error());
  auto connection = pool->get().acquire();
  if (!connection) return std::unexpected(connection.error());
  kx_db::Connection& db = **connection;
  // A logged-in user resets their own password, whatever name the query gives. The session must
  // still be one: an ended session or a locked account asks like anyone without a session.
  if (auto caller = web::guard::require_login(exchange, db)) {
    if (auto user = session_values::user(exchange.session); user && *user) {
      return granted(exchange, (*user)->username, (*user)->username, 0, "reset password request granted", clock);
    }
  }
  auto app = web::request::app_state(exchange);
  if (!app) return std::unexpected(app.error());
  auto& accounts = app->accounts();
  auto& requests = accounts.reset_requests();
  auto row = db::user::get_user_by_name_from_db(query->username, db);
  if (!row || !*row) {
    return render::json(200, web::response::refusal(ResponseCode::InvalidRequestContent, std::string("invalid username")));
  }
  const std::int32_t id = (*row)->id;
  // Whether a request was pending before this ask: one that no client holds in memory (filed
  // before a restart) is void.
  const bool stored = (*row)->password_update_requested.value_or(false);
  // The claim this client keeps for this account's request; a claim for another account is none.
  const auto held_request = session_values::reset_request(exchange.session);
  const std::string held = held_request && held_request->user_id == id ? held_request->value : std::string();
  const auto queue = web::request::job_queue::queue_handle(exchange);
  web::users::user_info::SetUserInfoRequestPayload request;
  request.info.password_update_requested = true;
  if ((*row)->password_update_granted.value_or(false)) {
    switch (requests.claim(id, held, stored)) {
      case state::accounts::ResetClaim::Taken:
        // The grant serves once; the request stays this client's (its claim stays in its session),
        // so a token it lets expire can be granted again, to it alone.
        if (auto used = state::accounts::use_reset_grant(accounts, id, db); !used) return std::unexpected(used.error());
        return granted(exchange, (*row)->username.value_or(""), query->username, 1,
                       "an administrator has granted your password reset request", clock);
      case state::accounts::ResetClaim::HeldByAnother:
        // A client asking after the grant was given: the grant stays with the one that asked
        // before it, and this ask files nothing that could take it over.
        return filed_answer();
      case state::accounts::ResetClaim::Voided:
        // A grant that reaches nobody: two clients asked, or the request was filed before a
        // restart. It is withdrawn, so that the administrator does not see a grant waiting for
        // a user it will never reach; the void stays until the administrator clears the request.
      case state::accounts::ResetClaim::None:
        // A grant given to an account that never asked: withdrawn, and this client's request
        // filed in its place, for an administrator to grant again.
        request.info.password_update_granted = false;
        break;
    }
  }
  if (auto updated = state::accounts::update_info(accounts, request, id, queue ? &*queue : nullptr, db); !updated) {
    return std::unexpected(updated.error());
  }
  // Every ask answers the same: whether it filed the request, repeated it or voided it by being
  // a second client is not told, so a client cannot learn whether someone else asked.
  auto asked = requests.ask(id, held, stored);
  if (!asked) return std::unexpected(asked.error());
  if (asked->ask == state::accounts::ResetAsk::Filed) {
    session_values::store(exchange.session, session_values::ResetRequestHeld{id, std::move(asked->value)});
    exchange.session_changed = true;
  }
  return filed_answer();
}

error::Result<error::HttpResponse> reset_user_password(server::http::Exchange& exchange, const db::UtcClock& clock) {
  auto pool = web::request::database_pool::db(exchange);
  if (!pool) return std::unexpected(pool.error());
  auto body = read_body<web::auth::ResetPasswordPayload>(exchange);
  if (!body) return std::move(body.error());
  auto connection = pool->get().acquire();
  if (!connection) return std::unexpected(connection.error());
  auto app = web::request::app_state(exchange);
  if (!app) return std::unexpected(app.error());

  auto token = session_values::token(exchange.session, session_values::kResetPassword);
  if (!token) return std::unexpected(token.error());
  if (!*token) return std::unexpected(ResponseCode::UserSessionNotFound);
  if ((*token)->expired(clock)) return std::unexpected(ResponseCode::PasswordResetTokenExpired);
  if (!(*token)->username || *(*token)->username != body->username ||
      !web::request::auth::same_text((*token)->token, body->token)) {
    return std::unexpected(ResponseCode::InvalidAccountToken);
  }
  auto valid = is_valid_new_password(body->username, body->password, body->password2, **connection);
  if (!valid) return std::unexpected(valid.error());
  if (!*valid) {
    return render::json(200, web::response::refusal(ResponseCode::InvalidRequestContent,
                                                    web::request::password::to_error_string(valid->error())));
  }
  // The client that changes its own password while logged in stays logged in; every other
  // session of the account ends with the change.
  const auto logged_in = web::guard::require_login(exchange, **connection);
  const auto queue = web::request::job_queue::queue_handle(exchange);
  auto changed = state::accounts::change_password(app->accounts(), body->username, body->password,
                                                  queue ? &*queue : nullptr, **connection, clock);
  if (!changed) return std::unexpected(changed.error());
  if (logged_in && logged_in->id == changed->id) {
    session_values::store(exchange.session, web::auth::User::from(*changed), db::timestamp(clock));
  }
  exchange.session.erase(std::string(session_values::kResetPassword));
  exchange.session_changed = true;
  return render::json(200, web::response::success(ResetPasswordResponsePayload{std::nullopt, std::nullopt, 1},
                                                  std::string("successfully reset password")));
}

error::Result<error::HttpResponse> reset_admin_password(server::http::Exchange& exchange, std::string_view password,
                                                        const db::UtcClock& clock) {
  if (!exchange.peer_is_loopback) return std::unexpected(ResponseCode::Unauthorized);
  auto pool = web::request::database_pool::db(exchange);
  if (!pool) return std::unexpected(pool.error());
  auto connection = pool->get().acquire();
  if (!connection) return std::unexpected(connection.error());
  auto app = web::request::app_state(exchange);
  if (!app) return std::unexpected(app.error());
  const auto queue = web::request::job_queue::queue_handle(exchange);
  if (auto changed = state::accounts::change_password(app->accounts(), "admin", password, queue ? &*queue : nullptr,
                                                      **connection, clock);
      !changed) {
    return std::unexpected(changed.error());
  }
  return render::json(200, web::response::success(ResetPasswordResponsePayload{std::nullopt, std::nullopt, 1},
                                                  std::string("successfully reset admin password to default value")));
}

error::Result<error::HttpResponse> reset_admin_password(server::http::Exchange& exchange) {
  auto state = web::request::app_state(exchange);
  if (!state) return reset_admin_password(exchange, db::user::kBuiltInReservedUsersPassword);
  return reset_admin_password(exchange, db::user::reserved_users_password(*state->settings()));
}

}  // namespace kx_app_lib::routes::auth
