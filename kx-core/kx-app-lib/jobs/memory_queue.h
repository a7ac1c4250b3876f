#pragma once
// The in-memory background job queue of one server worker thread. Jobs are blocking database
// writes, so they never run on the server's I/O threads: the queue owns a small pool of threads
// that runs them, at most as many at once per named queue as it has job workers. A failed job,
// or one still running when its record's time-out has passed, is logged and tried again after an
// exponential back-off until its retries are spent. Nothing is persisted: jobs still waiting when
// the queue goes are lost.
//
// A runner cannot be cut short: one past its time-out keeps its thread until it returns, and
// whatever it returns then is ignored (its job has already been counted as failed). The queue
// keeps one thread more than runs jobs, so that the time-outs and back-offs are served even
// while every runner hangs.

#include <cstddef>
#include <memory>
#include <string_view>

#include "kx-core/kx-app-lib/jobs/job_config.h"
#include "kx-core/kx-app-lib/jobs/job_queue.h"

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace kx_app_lib::jobs {

class MemoryJobQueue {
 public:
  // Ready to take jobs at once; they wait until `start`.
  MemoryJobQueue(JobConfig config, JobState state);
  // Drops the waiting jobs and waits for the running ones to return.
  ~MemoryJobQueue();
  MemoryJobQueue(const MemoryJobQueue&) = delete;
  MemoryJobQueue& operator=(const MemoryJobQueue&) = delete;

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
  std::unique_ptr<boost::asio::thread_pool> pool_;
};

}  // namespace kx_app_lib::jobs
