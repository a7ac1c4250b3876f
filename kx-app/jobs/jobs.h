#pragma once
// The job kinds every server worker's queue knows.

#include "kx-core/kx-app-lib/jobs/job_config.h"
#include "kx-core/kx-app-lib/jobs/job_queue.h"

namespace app::jobs {

inline constexpr std::size_t kRegisteredWorkers = 4;

// "LogEventJob" and "SaveUserRecordablesJob" on the queue "default", which gets 4 job workers
// (the servers raise it to 8 before their queues start).
kx_app_lib::jobs::JobConfig configure(kx_app_lib::jobs::JobConfig config);

// Called with each worker's queue before its job workers start; nothing to do yet.
void on_start(const kx_app_lib::jobs::JobQueueHandle& queue);

}  // namespace app::jobs
