#pragma once
// The in-memory background job queue of one server worker thread. Jobs run on that thread's
// event loop, at most as many at once per named queue as it has job workers; a failed job is
// logged and tried again after an exponential back-off until its retries are spent. Nothing is
// persisted: jobs still waiting when the loop stops are lost.
//
// Runners are plain functions: they run to completion on the loop's thread, so a record's time-out
// cannot cut one short, and jobs must stay short (one database write).

#include <cstddef>
#include <memory>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "kx-core/kx-app-lib/jobs/job_config.h"
#include "kx-core/kx-app-lib/jobs/job_queue.h"

namespace kx_app_lib::jobs {

class MemoryJobQueue {
 public:
  // Ready to take jobs at once; they wait until `start`.
  MemoryJobQueue(boost::asio::any_io_executor executor, JobConfig config, JobState state);

  // The handle handlers queue through; it may be used from any thread and outlives nothing: a
  // job stored after the queue is gone is dropped.
  JobQueueHandle handle() const;

  // Starts the job workers: waiting jobs begin to run.
  void start();

  // The job workers a named queue runs (0 for an unknown queue).
  std::size_t workers(std::string_view queue) const;
  const JobConfig& config() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace kx_app_lib::jobs
