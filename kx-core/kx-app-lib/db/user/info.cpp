/*
 * Turns an administrator's account edit into a change set plus audit events, and sets new password
 * hashes. Both writers load the row by id or by name and build an ActiveModel change set. They
 * store it with kx_db::update and only then hand the HandlerResponse's events to queue_events, so
 * a failed write queues nothing. update_user_model is the shared step that decides which columns
 * change and which events describe them; it never touches the database.
 */
#include "kx-core/kx-app-lib/db/user/info.h"

#include <memory>
#include <string>

#include <fmt/core.h>
#include <spdlog/spdlog.h>

#include "kx-core/kx-app-lib/db/user/user.h"
#include "kx-core/kx-db/query.h"
#include "kx-core/kx-util/password/password.h"

namespace kx_app_lib::db::user::info {

namespace {

using kx_entity::user::Model;
using log_event::UserLogEvent;
using log_event::UserLogEventType;

std::shared_ptr<spdlog::logger> log() { return spdlog::default_logger()->clone("kx_app_lib::db::user::info"); }

std::string_view locked_word(bool locked) { return locked ? "locked" : "unlocked "; }

// Queues what the write produced; the row is stored by now, so a failure is only reported.
void queue_events(handlers::HandlerResponse& response, const jobs::JobQueueHandle* queue) {
  // Without a queue, or with no events, there is nothing to send, and the events are dropped.
  if (queue == nullptr || response.log_events.empty()) return;
  if (auto queued = response.queue_log_events(*queue); !queued) {
    log()->error("Error queueing events: {}", error::debug_string(queued.error()));
  }
}

}  // namespace

std::string_view role_word(std::uint8_t role) { return role == kAdminRole ? "admin" : "standard user "; }

handlers::HandlerResponse update_user_model(const SetUserInfoRequestPayload& request,
                                            kx_entity::user::ActiveModel& user) {
  handlers::HandlerResponse response;
  const web::users::user_info::UserInfo& info = request.info;
  const Model& row = user.values();
  const std::int32_t id = row.id;
  // Each field of the edit is optional, and an absent one leaves its column as stored. The lock
  // event is pushed only when both the old and the new state are known and differ, but the column
  // is set whenever a value was sent.
  if (info.locked) {
    if (row.locked && *row.locked != *info.locked) {
      response.push_user_log_event(UserLogEvent{
          id, UserLogEventType::AccountLocked,
          fmt::format("account locked state changed from {} to {}", locked_word(*row.locked), locked_word(*info.locked))});
    }
    user.set(&Model::locked, *info.locked);
  }
  if (info.password_update_requested) {
    user.set(&Model::password_update_requested, *info.password_update_requested);
    // Only raising the request is logged; clearing the flag is written without an event.
    if (*info.password_update_requested) {
      response.push_user_log_event(UserLogEvent{id, UserLogEventType::PasswordUpdateRequested, std::nullopt});
    }
  }
  // Compares the optional count with 0, so this is true only when the edit carries exactly 0. That
  // resets the counter and ends any lock-out; any other count sent is ignored.
  if (info.failed_login_count == 0) {
    user.set(&Model::failed_login_count, 0);
    user.set(&Model::failed_login_lockout_start, std::nullopt);
  }
  if (info.password_update_granted) {
    user.set(&Model::password_update_granted, *info.password_update_granted);
    // Unlike lock and role, this event is pushed whenever the field is present, even when the
    // value equals the stored one.
    response.push_user_log_event(UserLogEvent{id,
                                              *info.password_update_granted ? UserLogEventType::PasswordUpdateGranted
                                                                            : UserLogEventType::PasswordUpdateRevoked,
                                              std::nullopt});
  }
  // A reserved username keeps its role: the requested role is neither applied nor logged.
  if (info.role && !(row.username && is_reserved_username(*row.username))) {
    if (row.role && *row.role != *info.role) {
      response.push_user_log_event(UserLogEvent{
          id, UserLogEventType::ChangedRole,
          fmt::format("changed role from {} to {}", role_word(*row.role), role_word(*info.role))});
    }
    user.set(&Model::role, *info.role);
  }
  return response;
}

error::Result<Model> update_user(const SetUserInfoRequestPayload& request, std::int32_t user_id,
                                 const jobs::JobQueueHandle* queue, kx_db::Connection& db) {
  auto found = get_user_by_id_from_db(user_id, db);
  if (!found) return std::unexpected(found.error());
  // A read error passes through unchanged, while an empty result becomes a not-found error naming
  // the id.
  if (!*found) return std::unexpected(kx_db::record_not_found(fmt::format("user with id {} not found", user_id)));
  kx_entity::user::ActiveModel user{std::move(**found)};
  handlers::HandlerResponse response = update_user_model(request, user);
  auto stored = kx_db::update(db, user);
  if (!stored) return std::unexpected(stored.error());
  // Runs only after the update succeeded, so a rejected write never leaves audit events for a
  // change that did not happen.
  queue_events(response, queue);
  return std::move(*stored);
}

error::Result<Model> update_user_password(std::string_view username, std::string_view password,
                                          const jobs::JobQueueHandle* queue, kx_db::Connection& db,
                                          const UtcClock& clock) {
  auto found = get_user_by_name_from_db(username, db);
  if (!found) return std::unexpected(found.error());
  if (!*found) {
    return std::unexpected(kx_db::record_not_found(fmt::format("user with username '{}' not found", username)));
  }
  // Hashing comes after the lookup and before any change, so a hashing error leaves the row
  // untouched.
  auto hash = kx_util::password::make_password_hash(password);
  if (!hash) return std::unexpected(hash.error());
  kx_entity::user::ActiveModel user{std::move(**found)};
  user.set(&Model::password_hash, std::move(*hash));
  // The caller's clock sets this time, so tests can pin it. Both update flags are cleared because
  // the new password answers them.
  user.set(&Model::password_last_updated, timestamp(clock));
  user.set(&Model::password_update_requested, false);
  user.set(&Model::password_update_granted, false);
  auto stored = kx_db::update(db, user);
  if (!stored) return std::unexpected(stored.error());
  handlers::HandlerResponse response;
  // The event's id comes from the row the update returned.
  response.push_user_log_event(UserLogEvent{stored->id, UserLogEventType::ChangedPassword, std::nullopt});
  queue_events(response, queue);
  return std::move(*stored);
}

}  // namespace kx_app_lib::db::user::info
