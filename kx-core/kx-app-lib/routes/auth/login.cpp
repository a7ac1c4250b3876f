/*
 * Login and logout routes over the session. Login checks the database, reads the JSON body, gets a
 * connection and authenticates against the installation's registration code. On success it stores
 * the user in the session and answers with the user's permissions and settings. Logout tries to
 * write a Logout event, then clears the session whatever happened. Refusals are HTTP 200 answers
 * with an error envelope, and each session write sets exchange.session_changed.
 */
#include "kx-core/kx-app-lib/routes/auth/login.h"

#include <string>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kx-core/kx-app-lib/db/app_settings.h"
#include "kx-core/kx-app-lib/db/log_event/log_event.h"
#include "kx-core/kx-app-lib/db/user/login.h"
#include "kx-core/kx-app-lib/db/user/per_user_rows.h"
#include "kx-core/kx-app-lib/routes/auth/body.h"
#include "kx-core/kx-app-lib/web/auth/auth_json.h"
#include "kx-core/kx-app-lib/web/auth/session_values.h"
#include "kx-core/kx-app-lib/web/request/capabilities.h"
#include "kx-core/kx-app-lib/web/request/render.h"
#include "kx-core/kx-app-lib/web/response/json_response.h"

namespace kx_app_lib::routes::auth {

namespace {

using error::ResponseCode;
using web::auth::LoginRequestPayload;
using web::auth::LoginResponsePayload;
using web::auth::LogoutResponsePayload;
using web::response::JSONResponse;
using web::response::JSONResponseError;
using web::response::JSONResponseStatus;
namespace session_values = web::auth::session_values;
namespace render = web::request::render;

// Every login refusal carries the message "failed login for user: <name>" and an empty payload
// unless data is passed.
error::HttpResponse refused_login(std::string_view username, std::uint16_t code, std::string message,
                                  LoginResponsePayload data = {}) {
  JSONResponse<LoginResponsePayload, std::string, std::string> answer{
      std::move(data), "failed login for user: " + std::string(username),
      JSONResponseError<std::string>{code, std::move(message)}, JSONResponseStatus::Error};
  return render::json(200, answer);
}

}  // namespace

// Without app state the built-in code is used, so a login never fails for lack of settings.
std::string registration_code_default(const server::http::Exchange& exchange) {
  if (auto state = web::request::app_state(exchange)) {
    return std::string(db::app_settings::default_registration_code(*state->settings()));
  }
  return std::string(db::app_settings::kBuiltInRegistrationCode);
}

error::Result<error::HttpResponse> login_user(std::string_view username, std::string_view password,
                                              kx_db::Connection& db, server::http::Exchange& exchange,
                                              std::string_view registration_code, const db::UtcClock& clock) {
  auto user = db::user::auth::authenticate_full(username, password, db, registration_code, clock);
  if (!user) {
    // get_if gives null when the error holds something other than a ResponseCode; those cases fall
    // through to the generic refusal.
    const auto* code = std::get_if<ResponseCode>(&user.error().value());
    if (code && *code == ResponseCode::PasswordExpired) {
      // The reset token is bound to the username and kept in the session under kResetPassword. Its
      // text is also sent to the client, so a later reset can compare the two.
      const auto token = web::request::auth::Token::make(web::request::auth::kTokenLifetime, std::string(username), clock);
      session_values::store(exchange.session, session_values::kResetPassword, token);
      exchange.session_changed = true;
      LoginResponsePayload data;
      data.username = std::string(username);
      data.token = token.token;
      JSONResponse<LoginResponsePayload, std::string, std::string> answer{
          std::move(data), "password reset required",
          JSONResponseError<std::string>{error::wire_code(*code), std::string(error::text(*code))},
          JSONResponseStatus::Error};
      return render::json(200, answer);
    }
    // Known response codes are passed to the client with their wire number and text.
    if (code) return refused_login(username, error::wire_code(*code), std::string(error::text(*code)));
    // An unknown name answers like any other failure, so names cannot be probed.
    return refused_login(username, error::wire_code(ResponseCode::Unknown), "invalid login");
  }
  // Both rows were made by the check; these reads only fetch them.
  auto permissions = db::user::get_or_create_user_permissions(user->id, db);
  auto settings = db::user::get_or_create_user_settings(user->id, db);
  // Failing to read either row answers exactly like a wrong password.
  if (!permissions || !settings) {
    return refused_login(username, error::wire_code(ResponseCode::Unknown), "invalid login");
  }
  const auto session_user = web::auth::User::from(*user);
  // The login may have made the account's permissions row: the guard reads the account afresh.
  if (auto state = web::request::app_state(exchange)) state->accounts().forget(user->id);
  // The user is stored together with the login time from the given clock.
  session_values::store(exchange.session, session_user, db::timestamp(clock));
  exchange.session_changed = true;
  // The user id is sent as a decimal string; the fifth field is left empty.
  LoginResponsePayload data{true,
                            std::to_string(user->id),
                            session_user.username,
                            session_user.is_admin,
                            std::nullopt,
                            std::move(*permissions),
                            std::move(*settings)};
  return render::json(200, web::response::success(std::move(data), fmt::format("successful login for user: {}, user_id: {}",
                                                                               username, user->id)));
}

error::Result<error::HttpResponse> login(server::http::Exchange& exchange, const db::UtcClock& clock) {
  // The database pool is checked before the body, so a server without a database answers its error
  // even for a malformed body.
  auto pool = web::request::database_pool::db(exchange);
  if (!pool) return std::unexpected(pool.error());
  auto body = read_body<LoginRequestPayload>(exchange);
  // A body refusal is the route's answer: plain text, not the envelope.
  if (!body) return std::move(body.error());
  auto connection = pool->get().acquire();
  if (!connection) return std::unexpected(connection.error());
  return login_user(body->username, body->password, **connection, exchange, registration_code_default(exchange), clock);
}

error::Result<error::HttpResponse> logout(server::http::Exchange& exchange, const db::UtcClock& clock) {
  auto pool = web::request::database_pool::db(exchange);
  if (!pool) return std::unexpected(pool.error());
  const auto log = spdlog::default_logger()->clone("app::api::handlers::auth");
  // A session with no user is not an error for the route; the failure is only logged below.
  auto user = session_values::required_user(exchange.session);
  if (user) {
    auto connection = pool->get().acquire();
    error::Result<void> written;
    // A failed connection and a failed event write both end up in written, so both are logged the
    // same way and neither stops the logout.
    if (!connection) {
      written = std::unexpected(connection.error());
    } else if (auto event = db::log_event::UserLogEvent{user->id, db::log_event::UserLogEventType::Logout, std::nullopt}
                                .log(**connection, clock);
               !event) {
      written = std::unexpected(event.error());
    }
    if (!written) log->error("{}", error::debug_string(written.error()));
  } else {
    log->error("{}", error::debug_string(user.error()));
  }
  // The session is cleared on every path, so the logout succeeds even when nothing could be
  // logged.
  exchange.session.clear();
  exchange.session_changed = true;
  return render::json(200, web::response::success(LogoutResponsePayload{true}, std::string("logged out user")));
}

}  // namespace kx_app_lib::routes::auth
