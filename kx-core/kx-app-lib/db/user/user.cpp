/*
 * Builds, finds and creates rows of the user table. template_with gives every account the same
 * starting columns; the default, admin and guest models start from it and differ only in name,
 * hash, role and fixed id. create_user stamps the times, takes the write lock, checks the name,
 * inserts the row and its CreateAccount event, then commits, so row and event share one
 * transaction. maybe_create_reserved_users sends admin and guest through create_user only when a
 * lookup by name finds neither.
 */
#include "kx-core/kx-app-lib/db/user/user.h"

#include <utility>

#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-app-lib/db/log_event/log_event.h"
#include "kx-core/kx-db/query.h"
#include "kx-core/kx-db/transaction.h"
#include "kx-core/kx-util/password/password.h"

namespace kx_app_lib::db::user {

namespace {

// Sets every column except id, so the database picks the id unless the caller sets one; counters
// start at 0, flags at false, and both timestamps stay empty until create_user stamps them.
ActiveModel template_with(std::string username, std::optional<std::string> password_hash, std::uint8_t role) {
  ActiveModel user;
  user.set(&Model::username, std::move(username));
  user.set(&Model::email, std::nullopt);
  user.set(&Model::password_hash, std::move(password_hash));
  user.set(&Model::created_at, std::nullopt);
  user.set(&Model::password_last_updated, std::nullopt);
  user.set(&Model::failed_login_count, 0);
  user.set(&Model::failed_login_lockout_start, std::nullopt);
  user.set(&Model::locked, false);
  user.set(&Model::password_update_requested, false);
  user.set(&Model::password_update_granted, false);
  user.set(&Model::role, role);
  return user;
}

// Any matching row counts, so one existing row makes the result true; a query failure is passed up
// as it is.
kx_db::Result<bool> name_taken(std::string_view name, kx_db::Connection& db) {
  auto found = kx_db::fetch_integer(db, "SELECT count(*) FROM \"user\" WHERE \"username\" = ?", {name});
  if (!found) return std::unexpected(found.error());
  return *found > 0;
}

}  // namespace

// Only presence is tested, so a configured value is used whatever it holds. The view points into
// settings or at the constant, so it must not outlive settings.
std::string_view reserved_users_password(const common::system::SystemSettings& settings) {
  const auto& held = settings.deployment.reserved_users_password;
  return held ? std::string_view{*held} : kBuiltInReservedUsersPassword;
}

kx_db::Result<std::optional<Model>> get_user_by_id_from_db(std::int32_t id, kx_db::Connection& db) {
  return kx_db::find_by_id<Model>(db, id);
}

kx_db::Result<std::optional<Model>> get_user_by_name_from_db(std::string_view name, kx_db::Connection& db) {
  return kx_db::fetch_optional<Model>(db, "SELECT * FROM \"user\" WHERE \"username\" = ? LIMIT 1", {name});
}

ActiveModel generate_default_user_model() { return template_with("", std::nullopt, kStandardRole); }

// Hashing comes first: if it fails, the hasher's error is returned and no model is built.
error::Result<ActiveModel> generate_admin_user_model(std::string_view password) {
  auto hash = kx_util::password::make_password_hash(password);
  if (!hash) return std::unexpected(hash.error());
  ActiveModel user = template_with("admin", std::move(*hash), kAdminRole);
  user.set(&Model::id, 1);
  return user;
}

error::Result<ActiveModel> generate_guest_user_model(std::string_view password) {
  auto hash = kx_util::password::make_password_hash(password);
  if (!hash) return std::unexpected(hash.error());
  ActiveModel user = template_with("guest", std::move(*hash), kStandardRole);
  user.set(&Model::id, 2);
  return user;
}

error::Result<Model> create_user(ActiveModel user, kx_db::Connection& db, const UtcClock& clock) {
  // One reading of the clock serves both fields, so a new account's created_at and
  // password_last_updated are equal.
  const UtcTime now = timestamp(clock);
  user.set(&Model::created_at, now);
  user.set(&Model::password_last_updated, now);

  // The write lock first: a second registration of the name waits here, then finds it taken.
  auto transaction = kx_db::Transaction::begin(db, kx_db::TransactionMode::Immediate);
  if (!transaction) return std::unexpected(transaction.error());
  // The name is checked only when the model yields a username value; otherwise the insert goes
  // ahead unchecked.
  if (const auto* name = user.value(&Model::username); name && *name) {
    auto taken = name_taken(**name, db);
    if (!taken) return std::unexpected(taken.error());
    // Returned as a ResponseCode, which error_response answers with HTTP 200 and code 21 in the
    // body.
    if (*taken) return std::unexpected(error::ResponseCode::UsernameAlreadyExists);
  }
  auto stored = kx_db::insert(db, user);
  if (!stored) return std::unexpected(stored.error());
  // The event carries the id the insert returned, so it can only be built after the insert.
  const log_event::UserLogEvent event{stored->id, log_event::UserLogEventType::CreateAccount, std::nullopt};
  if (auto logged = event.log(db, clock); !logged) {
    // The log failure is wrapped as a database-layer custom error with a "log_event: " prefix
    // rather than kept as the log event's own error.
    return std::unexpected(kx_db::custom_error("log_event: " + kx_db::debug_string(logged.error())));
  }
  // A failed commit is returned in place of the row, so the stored model goes back to the caller
  // only after a successful commit.
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return std::move(*stored);
}

error::Result<Model> create_new_user(std::string username, std::string password_hash, kx_db::Connection& db,
                                     const UtcClock& clock) {
  ActiveModel user = generate_default_user_model();
  user.set(&Model::username, std::move(username));
  user.set(&Model::password_hash, std::move(password_hash));
  return create_user(std::move(user), db, clock);
}

error::Result<void> maybe_create_reserved_users(kx_db::Connection& db, std::string_view password,
                                                const UtcClock& clock) {
  // Pairs each reserved name with its factory so the password is hashed only for an account the
  // lookup did not find.
  struct Reserved {
    std::string_view name;
    error::Result<ActiveModel> (*make)(std::string_view);
  };
  for (const Reserved& reserved : {Reserved{"admin", &generate_admin_user_model},
                                   Reserved{"guest", &generate_guest_user_model}}) {
    auto found = get_user_by_name_from_db(reserved.name, db);
    if (!found) return std::unexpected(found.error());
    // An existing account is left as it is; its password is neither checked nor reset.
    if (*found) continue;
    auto made = reserved.make(password);
    if (!made) return std::unexpected(made.error());
    auto created = create_user(std::move(*made), db, clock);
    // Another start-up made it in the meantime: it is there, which is all this asks.
    if (!created && std::holds_alternative<error::ResponseCode>(created.error().value()) &&
        std::get<error::ResponseCode>(created.error().value()) == error::ResponseCode::UsernameAlreadyExists) {
      continue;
    }
    if (!created) return std::unexpected(created.error());
  }
  return {};
}

}  // namespace kx_app_lib::db::user
