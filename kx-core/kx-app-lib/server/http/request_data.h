#pragma once
// What a worker's application hands every request besides the request itself: the shared
// connection pool, the worker's job queue handle and the application state. Handlers reach them
// through the request capabilities (web/request/capabilities.h); an item is absent when the
// application was built without it (tests, or a server that could not open it).

#include <cstddef>
#include <optional>

#include "kx-core/kx-app-lib/jobs/job_queue.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-db/pool.h"

namespace kx_app_lib::server::http {

// Raw, JSON and URL-encoded form bodies alike.
inline constexpr std::size_t kBodyLimitBytes = 8'000'000;

struct RequestData {
  std::optional<kx_db::Pool> db;
  std::optional<jobs::JobQueueHandle> jobs;
  std::optional<state::AppState> state;
};

}  // namespace kx_app_lib::server::http
