/*
 * Implements the handler result: audit events are appended in the order handlers push them, and
 * one of two drains hands them on, either as background jobs or as direct database writes.
 */
#include "kx-core/kx-app-lib/handlers/handler_response.h"

#include <exception>
#include <utility>

#include "kx-core/kx-app-lib/db/log_event/log_event_json.h"
#include "kx-core/kx-events/response/messages.h"
#include "kx-core/kx-json/json.h"

namespace kx_app_lib::handlers {

void HandlerResponse::push_user_log_event(db::log_event::UserLogEvent event) {
  // User and system events share one deque as `LogEvent` values, so their relative order is kept.
  log_events.emplace_back(std::move(event));
}

void HandlerResponse::push_system_log_event(db::log_event::SystemLogEvent event) {
  log_events.emplace_back(std::move(event));
}

void HandlerResponse::ack(kx_events::request::Request request) {
  response = kx_events::response::ack(kx_events::request::to_text(request));
}

error::Result<void> HandlerResponse::queue_log_events(const jobs::JobQueueHandle& queue) {
  while (!log_events.empty()) {
    // Each event is taken off the front before it is serialised, so an event that fails is already
    // gone when the error returns.
    db::log_event::LogEvent event = std::move(log_events.front());
    log_events.pop_front();
    std::string arguments;
    try {
      arguments = kx_json::to_text(event);
    } catch (const std::exception& e) {
      return std::unexpected(error::Other{e.what()});
    }
    queue.store(jobs::JobRecord{std::string(jobs::kLogEventJob), std::string(jobs::kDefaultQueue), 5, 2,
                                std::chrono::milliseconds{15000}, std::move(arguments)});
  }
  return {};
}

error::Result<void> HandlerResponse::save_log_events(kx_db::Connection& db, const db::UtcClock& clock) {
  while (!log_events.empty()) {
    db::log_event::LogEvent event = std::move(log_events.front());
    log_events.pop_front();
    if (auto written = db::log_event::log(event, db, clock); !written) {
      // Clearing on failure means calling again writes nothing more. The events written before the
      // failing one stay in the database.
      log_events.clear();
      return std::unexpected(written.error());
    }
  }
  return {};
}

}  // namespace kx_app_lib::handlers
