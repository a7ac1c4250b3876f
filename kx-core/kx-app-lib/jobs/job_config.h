#pragma once
// Which job kinds a server worker's queue knows and how many job workers each named queue runs.
// The executable fills it through its job configurators before the queue starts.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "kx-core/kx-app-lib/jobs/jobs.h"

namespace kx_app_lib::jobs {

using JobRunner = std::function<JobResult(const JobState&, std::string_view arguments)>;

// Threads a server worker's job queue runs its jobs on. Jobs are short blocking database writes,
// which SQLite takes one at a time anyway; two threads keep one slow write from holding up the rest.
inline constexpr std::size_t kJobRunnerThreads = 2;

struct JobConfig {
  std::map<std::string, std::size_t, std::less<>> queue_workers;  // queue name → job workers
  std::map<std::string, JobRunner, std::less<>> runners;          // job kind → runner
  std::size_t runner_threads = kJobRunnerThreads;                  // shared by the named queues
};

// Registers one kind: its queue gets `workers` job workers (replacing the count set before) and
// the kind's runner is added under `name`.
JobConfig register_job(JobConfig config, std::string_view name, std::string_view queue, std::size_t workers,
                       JobRunner runner);

// Sets a queue's job worker count, replacing the one its kinds gave it.
JobConfig set_workers(JobConfig config, std::string_view queue, std::size_t workers);

}  // namespace kx_app_lib::jobs
