#pragma once
// What a handler reaches through its request: the database pool, the worker's job queue and the
// JSON answer. They read the request data of the worker application that handles the request.

#include <functional>
#include <optional>

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/jobs/job_queue.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"
#include "kx-core/kx-app-lib/web/request/render.h"
#include "kx-core/kx-db/pool.h"

namespace kx_app_lib::web::request {

namespace database_pool {
inline constexpr std::string_view kMissing = "Unable to retrieve DatabaseConnection.";
// The worker's pool, not copied; `Generic` "Unable to retrieve DatabaseConnection." without one.
error::Result<std::reference_wrapper<const kx_db::Pool>> db(const server::http::Exchange& exchange);
}  // namespace database_pool

namespace job_queue {
// A copy of the worker's queue handle (sharing its queue); nothing without one, and callers then
// go on without queueing.
std::optional<jobs::JobQueueHandle> queue_handle(const server::http::Exchange& exchange);
}  // namespace job_queue

// The application state the worker was built with; `Generic` without one.
error::Result<state::AppState> app_state(const server::http::Exchange& exchange);

}  // namespace kx_app_lib::web::request
