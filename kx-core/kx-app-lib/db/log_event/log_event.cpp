/*
 * Turns audit events into log_event rows. Each event type fills one shared builder with its kind
 * code (0 for user events, 1 for system events), its display text, its detail and its user; log
 * then inserts that row. The free functions pass a LogEvent variant on to whichever alternative it
 * holds.
 */
#include "kx-core/kx-app-lib/db/log_event/log_event.h"

#include <utility>

#include "kx-core/kx-db/query.h"

namespace kx_app_lib::db::log_event {

namespace {

using Row = kx_entity::log_event::Model;

kx_entity::log_event::ActiveModel new_row(std::uint8_t kind, std::string_view event,
                                          const std::optional<std::string>& detail,
                                          std::optional<std::int32_t> user_id, const UtcClock& clock) {
  kx_entity::log_event::ActiveModel row;
  row.set(&Row::kind, kind);
  row.set(&Row::event, std::string(event));
  row.set(&Row::detail, detail);
  // The time comes from the passed clock when the row is built, not from the database. The id is
  // never set here.
  row.set(&Row::timestamp, timestamp(clock));
  row.set(&Row::user_id, user_id);
  return row;
}

}  // namespace

namespace user {

kx_entity::log_event::ActiveModel UserLogEvent::to_model(const UtcClock& clock) const {
  return new_row(0, display_text(kind), detail, user_id, clock);
}

kx_db::Result<Row> UserLogEvent::log(kx_db::Connection& db, const UtcClock& clock) const {
  return kx_db::insert(db, to_model(clock));
}

}  // namespace user

namespace system {

kx_entity::log_event::ActiveModel SystemLogEvent::to_model(const UtcClock& clock) const {
  // System events carry no user, so user_id is written as null.
  return new_row(1, display_text(kind), detail, std::nullopt, clock);
}

kx_db::Result<Row> SystemLogEvent::log(kx_db::Connection& db, const UtcClock& clock) const {
  return kx_db::insert(db, to_model(clock));
}

}  // namespace system

kx_entity::log_event::ActiveModel to_model(const LogEvent& event, const UtcClock& clock) {
  return std::visit([&](const auto& e) { return e.to_model(clock); }, event);
}

kx_db::Result<Row> log(const LogEvent& event, kx_db::Connection& db, const UtcClock& clock) {
  return std::visit([&](const auto& e) { return e.log(db, clock); }, event);
}

}  // namespace kx_app_lib::db::log_event
