#pragma once
// The result of a request handler: the audit events it produced, in order, and an optional
// answer text for a TCP client. The WebSocket path queues the events as background jobs; the
// background worker writes its own at once.

#include <deque>
#include <optional>
#include <string>

#include "kx-core/kx-app-lib/db/log_event/log_event.h"
#include "kx-core/kx-app-lib/db/timestamp.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/jobs/job_queue.h"
#include "kx-core/kx-db/connection.h"
#include "kx-core/kx-events/request/request.h"

namespace kx_app_lib::handlers {

struct HandlerResponse {
  std::deque<db::log_event::LogEvent> log_events;
  std::optional<std::string> response;

  void push_user_log_event(db::log_event::UserLogEvent event);
  void push_system_log_event(db::log_event::SystemLogEvent event);

  // Sets the answer to the request's acknowledgement, ["<request name>","ack"], replacing any
  // earlier answer.
  void ack(kx_events::request::Request request);

  // Hands each event, in order, to the queue as a "LogEventJob" (5 retries, back-off base 2,
  // 15 s time-out) and empties the queue. An event that cannot be written as JSON is dropped and
  // ends the call with `Other`; the ones after it stay queued.
  error::Result<void> queue_log_events(const jobs::JobQueueHandle& queue);

  // Writes the events one after another on `db`, in order; the first failure ends the call and
  // the events not yet written are discarded.
  error::Result<void> save_log_events(kx_db::Connection& db, const db::UtcClock& clock = db::UtcClock{});
};

}  // namespace kx_app_lib::handlers
