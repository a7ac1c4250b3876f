/*
 * Keeps the logged-in user, its issue time, two tokens and a pending reset request in the cookie
 * session's string map, each under its own key. Records go in as JSON text and the issue time as
 * decimal digits, and each reader undoes exactly what its store overload wrote. Storing the user
 * also stamps the issue time that the guard needs to age the session. name_fits_session builds the
 * largest session a given name could produce and asks the cookie layer whether it fits.
 */
#include "kx-core/kx-app-lib/web/auth/session_values.h"

#include <charconv>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "kx-core/kx-app-lib/web/auth/auth_json.h"
#include "kx-core/kx-app-lib/web/request/auth/token_json.h"

namespace kx_app_lib::web::auth::session_values {

namespace {

// A missing key is no error, just no value. Present text that kx_json cannot parse becomes
// SessionGetError with the parser's message, so a stale cookie stays distinct from no login.
template <class T>
error::Result<std::optional<T>> read(const SessionState& session, std::string_view key) {
  const auto found = session.find(std::string(key));
  if (found == session.end()) return std::optional<T>{};
  auto value = kx_json::from_text<T>(found->second);
  if (!value) return std::unexpected(error::SessionGetError{value.error().text()});
  return std::optional<T>{std::move(*value)};
}

}  // namespace

error::Result<std::optional<User>> user(const SessionState& session) { return read<User>(session, kUid); }

// Keeps two failures apart: an unreadable uid passes on SessionGetError, while an absent one
// becomes UserSessionNotFound.
error::Result<User> required_user(const SessionState& session) {
  auto found = user(session);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(error::ResponseCode::UserSessionNotFound);
  return std::move(**found);
}

error::Result<std::optional<request::auth::Token>> token(const SessionState& session, std::string_view key) {
  return read<request::auth::Token>(session, key);
}

std::optional<db::UtcTime> issued_at(const SessionState& session) {
  const auto found = session.find(std::string(kIssuedAt));
  if (found == session.end()) return std::nullopt;
  const std::string& text = found->second;
  std::int64_t nanos = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), nanos);
  // Only text that is wholly a decimal int64 is accepted. "123x" stops at the x and is rejected,
  // and twenty nines overflow; both give nothing.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return db::UtcTime{std::chrono::nanoseconds{nanos}};
}

std::optional<ResetRequestHeld> reset_request(const SessionState& session) {
  const auto found = session.find(std::string(kResetRequest));
  if (found == session.end()) return std::nullopt;
  // Parsing without exceptions yields a discarded value on bad text, which then fails the object
  // check.
  const auto json = nlohmann::json::parse(found->second, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto id = json.find("user_id");
  const auto value = json.find("value");
  if (id == json.end() || value == json.end() || !id->is_number_integer() || !value->is_string()) return std::nullopt;
  const auto number = id->get<std::int64_t>();
  // A stored 3000000000 gives nothing rather than a wrapped id.
  if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return ResetRequestHeld{static_cast<std::int32_t>(number), value->get<std::string>()};
}

// Writes uid and issued_at together; issued_at later reads the count back as nanoseconds.
void store(SessionState& session, const User& user, db::UtcTime issued) {
  session.insert_or_assign(std::string(kUid), kx_json::to_text(user));
  session.insert_or_assign(std::string(kIssuedAt), std::to_string(issued.time_since_epoch().count()));
}

void store(SessionState& session, const User& user) { store(session, user, db::timestamp()); }

// Writes the same two keys that reset_request checks, so a stored request reads back unchanged.
void store(SessionState& session, const ResetRequestHeld& request) {
  session.insert_or_assign(std::string(kResetRequest),
                           nlohmann::json{{"user_id", request.user_id}, {"value", request.value}}.dump());
}

void store(SessionState& session, std::string_view key, const request::auth::Token& token) {
  session.insert_or_assign(std::string(key), kx_json::to_text(token));
}

bool name_fits_session(std::string_view username) {
  // The longest text each value can take besides the name: the widest id, a time with every
  // digit of its fraction, a token text of full length, a reset value of full length.
  using namespace std::chrono;
  // Worst case for every value: a far date with a full nanosecond fraction, full-length filler
  // token text, the lowest int32 id (eleven characters with its minus) and the lowest int64 issue
  // time.
  const db::UtcTime widest_time =
      sys_days{year{2200} / 12 / 31} + hours{23} + minutes{59} + seconds{59} + nanoseconds{999'999'999};
  const std::string name(username);
  const request::auth::Token reset{std::string(request::auth::kTokenLength, '~'), name, widest_time};
  // Only the user and the reset token carry the name; the registration token holds none.
  const request::auth::Token registration{std::string(request::auth::kTokenLength, '~'), std::nullopt, widest_time};
  SessionState session;
  store(session, User{std::numeric_limits<std::int32_t>::min(), name, false, false},
        db::UtcTime{std::chrono::nanoseconds{std::numeric_limits<std::int64_t>::min()}});
  store(session, kResetPassword, reset);
  store(session, kRegistration, registration);
  store(session, ResetRequestHeld{std::numeric_limits<std::int32_t>::min(), std::string(64, 'f')});
  return server::session::fits_in_cookie(session);
}

}  // namespace kx_app_lib::web::auth::session_values
