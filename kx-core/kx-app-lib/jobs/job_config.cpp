/*
 * Builds a JobConfig without side effects: each function takes the config by value, sets one map
 * entry with insert_or_assign and returns it.
 */
#include "kx-core/kx-app-lib/jobs/job_config.h"

namespace kx_app_lib::jobs {

JobConfig register_job(JobConfig config, std::string_view name, std::string_view queue, std::size_t workers,
                       JobRunner runner) {
  // Because of this, registering a second kind on the same queue replaces the queue's worker
  // count.
  config = set_workers(std::move(config), queue, workers);
  config.runners.insert_or_assign(std::string(name), std::move(runner));
  return config;
}

JobConfig set_workers(JobConfig config, std::string_view queue, std::size_t workers) {
  config.queue_workers.insert_or_assign(std::string(queue), workers);
  return config;
}

}  // namespace kx_app_lib::jobs
