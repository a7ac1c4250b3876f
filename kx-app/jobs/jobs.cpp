/*
 * Registers two job kinds by passing the config through register_job twice. Each kind goes on the
 * default queue with kRegisteredWorkers workers. on_start is the job hook and does nothing.
 */
#include "kx-app/jobs/jobs.h"

#include "kx-core/kx-app-lib/jobs/jobs.h"

namespace app::jobs {

namespace lib_jobs = kx_app_lib::jobs;

lib_jobs::JobConfig configure(lib_jobs::JobConfig config) {
  config = lib_jobs::register_job(std::move(config), lib_jobs::kLogEventJob, lib_jobs::kDefaultQueue,
                                  kRegisteredWorkers, lib_jobs::run_log_event_job);
  config = lib_jobs::register_job(std::move(config), lib_jobs::kSaveUserRecordablesJob, lib_jobs::kDefaultQueue,
                                  kRegisteredWorkers, lib_jobs::run_save_user_recordables_job);
  return config;
}

void on_start(const lib_jobs::JobQueueHandle&) {}

}  // namespace app::jobs
