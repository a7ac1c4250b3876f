#pragma once
// POST api/system/application/update/source: an update package uploaded in chunks into the
// staging archive; after its last chunk the package is checked and unpacked in the background,
// and the front-end follows the outcome in the application-update status. For administrators
// with `can_update_application`: the package format carries no signature of its own, so this
// check is what keeps foreign code out.

#include <functional>

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"
#include "kx-core/kx-app-lib/state/app_state.h"

namespace kx_app_lib::routes::system {

// Runs a task that nobody waits for, away from the server's event loops (the extraction does
// blocking file work and holds the update status for its whole run).
using Detach = std::function<void(std::function<void()>)>;

// A thread of its own for the task. An extraction is started only by a complete upload, and a
// new upload waits for the running extraction before it clears the status, so they never pile up.
void detach_on_thread(std::function<void()> task);

// The extraction task: owns one state handle, records the outcome in the status, drops the result.
void run_update_extraction(state::AppState state);

// The caller is checked before any of the body is read. Chunks are taken in the order of their
// numbers (a chunk out of order is answered with code 5 and why); the first clears the status and
// the staging folder. The last one starts the extraction through `detach` and is answered at once
// with the same message as the others.
error::Result<error::HttpResponse> update_application_from_source(server::http::Exchange& exchange,
                                                                  const Detach& detach = detach_on_thread);

}  // namespace kx_app_lib::routes::system
