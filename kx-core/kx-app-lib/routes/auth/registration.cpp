/*
 * Serves the two open steps of self-registration, with the session as the only state they share.
 * access_registration checks the posted code against the database and stores a fresh token under
 * the registration key. register_user reads that token back and matches it against the body's
 * token. It then checks the password and the name, creates the account, cycles the registration
 * code, drops the token and logs the new account in. register_user therefore succeeds only after
 * an access_registration in the same session, and only while that token has not expired.
 */
#include "kx-core/kx-app-lib/routes/auth/registration.h"

#include <string>

#include "kx-core/kx-app-lib/db/app_settings.h"
#include "kx-core/kx-app-lib/db/user/registration_code.h"
#include "kx-core/kx-app-lib/db/user/user.h"
#include "kx-core/kx-app-lib/routes/auth/body.h"
#include "kx-core/kx-app-lib/routes/auth/login.h"
#include "kx-core/kx-app-lib/web/auth/auth_json.h"
#include "kx-core/kx-app-lib/web/auth/session_values.h"
#include "kx-core/kx-app-lib/web/request/capabilities.h"
#include "kx-core/kx-app-lib/web/request/password/password.h"
#include "kx-core/kx-app-lib/web/request/render.h"
#include "kx-core/kx-app-lib/web/response/json_response.h"
#include "kx-core/kx-util/password/password.h"

namespace kx_app_lib::routes::auth {

namespace {

using error::ResponseCode;
using web::request::auth::Token;
namespace session_values = web::auth::session_values;
namespace render = web::request::render;

}  // namespace

error::Result<error::HttpResponse> access_registration(server::http::Exchange& exchange, const db::UtcClock& clock) {
  auto pool = web::request::database_pool::db(exchange);
  if (!pool) return std::unexpected(pool.error());
  auto body = read_body<web::auth::RegistrationAccessRequestPayload>(exchange);
  if (!body) return std::move(body.error());
  auto connection = pool->get().acquire();
  if (!connection) return std::unexpected(connection.error());
  // A wrong code is still a 200 reply, carrying a refusal body instead of an error result, and
  // nothing is written to the session.
  if (!db::user::auth::is_valid_registration_code(body->code, **connection)) {
    return render::json(200, web::response::refusal(ResponseCode::InvalidRegistrationToken,
                                                    std::string("invalid registration access code")));
  }
  const auto token = Token::make(web::request::auth::kTokenLifetime, std::nullopt, clock);
  session_values::store(exchange.session, session_values::kRegistration, token);
  exchange.session_changed = true;
  // The reply tells the client the token's lifetime as a plain count, which the payload calls
  // seconds.
  const auto seconds = static_cast<std::uint64_t>(web::request::auth::kTokenLifetime.count());
  return render::json(200, web::response::success(web::auth::RegistrationAccessResponsePayload{token.token, seconds},
                                                  std::string("registration authorization granted")));
}

error::Result<error::HttpResponse> register_user(server::http::Exchange& exchange, const db::UtcClock& clock) {
  auto pool = web::request::database_pool::db(exchange);
  if (!pool) return std::unexpected(pool.error());
  auto body = read_body<web::auth::ResetPasswordPayload>(exchange);
  if (!body) return std::move(body.error());
  auto connection = pool->get().acquire();
  if (!connection) return std::unexpected(connection.error());
  kx_db::Connection& db = **connection;

  auto token = session_values::token(exchange.session, session_values::kRegistration);
  // A missing entry, an empty one, an expired token or a token whose text differs from the body's
  // all give the same InvalidPassword answer, so the reply does not tell them apart.
  if (!token || !*token || (*token)->expired(clock) || !web::request::auth::same_text((*token)->token, body->token)) {
    return std::unexpected(ResponseCode::InvalidPassword);
  }
  // This returns before the session is touched, so the token stays usable for a corrected retry
  // until it expires.
  if (auto acceptable = web::request::password::is_acceptable_password(body->password, body->password2); !acceptable) {
    return render::json(200, web::response::refusal(ResponseCode::InvalidRequestContent,
                                                    web::request::password::to_error_string(acceptable.error())));
  }
  // A name the session cannot hold would make an account that can never log in.
  if (!session_values::name_fits_session(body->username)) {
    return render::json(200, web::response::refusal(ResponseCode::InvalidRequestContent,
                                                    std::string("Your username is too long.")));
  }
  auto existing = db::user::get_user_by_name_from_db(body->username, db);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return std::unexpected(ResponseCode::UsernameAlreadyExists);
  // The name is checked again inside the insert's transaction: a registration racing this one
  // for the same name loses with 21 there.
  auto hash = kx_util::password::make_password_hash(body->password);
  if (!hash) return std::unexpected(hash.error());
  auto created = db::user::create_new_user(body->username, std::move(*hash), db, clock);
  if (!created) return std::unexpected(created.error());
  // The account already exists at this point, so an error from cycling the code is returned after
  // the user row was created.
  if (auto cycled = db::app_settings::maybe_cycle_registration_code(db); !cycled) {
    return std::unexpected(cycled.error());
  }
  // The token is erased only after creation, which makes it single-use; any earlier failure leaves
  // it in place.
  exchange.session.erase(std::string(session_values::kRegistration));
  exchange.session_changed = true;
  // The reply is the login response for the new account, built from the same name and password the
  // client just registered.
  return login_user(body->username, body->password, db, exchange, registration_code_default(exchange), clock);
}

}  // namespace kx_app_lib::routes::auth
