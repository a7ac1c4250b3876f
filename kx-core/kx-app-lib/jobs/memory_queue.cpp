#include "kx-core/kx-app-lib/jobs/memory_queue.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace kx_app_lib::jobs {

namespace asio = boost::asio;

// Everything but the configuration, the job state and the logger is guarded by `mutex`, which is
// held for bookkeeping only, never while a runner runs. `closed` is set once, before the pool is
// stopped: nothing is posted to the pool after it.
struct MemoryJobQueue::Shared {
  Shared(asio::thread_pool::executor_type pool, JobConfig job_config, JobState job_state)
      : executor(std::move(pool)), config(std::move(job_config)), state(std::move(job_state)) {}

  asio::thread_pool::executor_type executor;
  const JobConfig config;
  const JobState state;
  const std::shared_ptr<spdlog::logger> log = spdlog::default_logger()->clone("kx_app_lib::jobs");

  std::mutex mutex;
  bool started = false;
  bool closed = false;
  std::size_t busy = 0;                                       // runners handed to the pool
  std::map<std::string, std::size_t, std::less<>> running;  // per queue
  std::map<std::string, std::deque<std::pair<JobRecord, std::uint32_t>>, std::less<>> waiting;  // record, attempts so far
};

namespace {

using Shared = MemoryJobQueue::Shared;
using Lock = std::unique_lock<std::mutex>;

std::size_t worker_count(const Shared& shared, std::string_view queue) {
  auto found = shared.config.queue_workers.find(queue);
  return found == shared.config.queue_workers.end() ? 0 : found->second;
}

std::size_t runner_threads(const JobConfig& config) { return std::max<std::size_t>(config.runner_threads, 1); }

// Back-off before the retry after `attempts` failed runs: base^attempts seconds, capped at an hour
// (a base of 0 retries at once).
std::chrono::milliseconds backoff(std::uint32_t base, std::uint32_t attempts) {
  const double seconds = std::min(3600.0, std::pow(static_cast<double>(base), attempts));
  return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
}

// One run of a job. Its outcome is settled once: by the runner's return or by the time-out,
// whichever comes first.
struct Attempt {
  JobRecord record;
  std::uint32_t attempts = 0;  // failed runs before this one
  bool settled = false;        // under the queue's mutex
};

void pump(const std::shared_ptr<Shared>& shared, const Lock& lock);

// Counts a failed run; queues the retry after its back-off while retries are left.
void fail(const std::shared_ptr<Shared>& shared, const Lock& lock, JobRecord record, std::uint32_t attempts,
          const std::string& why) {
  ++attempts;
  if (attempts > record.max_retries) {
    shared->log->error("Job {} failed: {}", record.name, why);
    return;
  }
  shared->log->warn("Job {} failed (attempt {}): {}; retrying", record.name, attempts, why);
  if (shared->closed) return;
  auto timer = std::make_shared<asio::steady_timer>(shared->executor, backoff(record.backoff_base, attempts));
  timer->async_wait([shared, timer, record = std::move(record), attempts](const boost::system::error_code& ec) mutable {
    if (ec) return;
    Lock again(shared->mutex);
    if (shared->closed) return;
    const std::string queue = record.queue;
    shared->waiting[queue].emplace_back(std::move(record), attempts);
    pump(shared, again);
  });
  (void)lock;
}

void settle(const std::shared_ptr<Shared>& shared, const Lock& lock, Attempt& attempt, const JobResult& result) {
  if (attempt.settled) return;
  attempt.settled = true;
  if (!result) fail(shared, lock, attempt.record, attempt.attempts, result.error());
}

// On a pool thread: runs the job, settles its outcome and frees its place.
void run_one(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Attempt>& attempt) {
  const JobRecord& record = attempt->record;
  JobResult result;
  auto runner = shared->config.runners.find(record.name);
  if (runner == shared->config.runners.end()) {
    shared->log->error("Unknown job kind {} on queue {}: dropped", record.name, record.queue);
  } else {
    std::shared_ptr<asio::steady_timer> deadline;
    if (record.timeout > std::chrono::milliseconds::zero()) {
      deadline = std::make_shared<asio::steady_timer>(shared->executor, record.timeout);
      deadline->async_wait([shared, attempt, deadline](const boost::system::error_code& ec) {
        if (ec) return;
        Lock lock(shared->mutex);
        settle(shared, lock, *attempt,
               std::unexpected(fmt::format("timed out after {} ms", attempt->record.timeout.count())));
      });
    }
    try {
      result = runner->second(shared->state, record.arguments);
    } catch (const std::exception& e) {
      result = std::unexpected(std::string(e.what()));
    }
    if (deadline) deadline->cancel();
  }
  Lock lock(shared->mutex);
  settle(shared, lock, *attempt, result);
  --shared->running[record.queue];
  --shared->busy;
  pump(shared, lock);
}

// Hands waiting jobs to the pool while their queues have free job workers and a runner thread
// is free; the queues take turns, one job each per round.
void pump(const std::shared_ptr<Shared>& shared, const Lock& lock) {
  (void)lock;
  if (!shared->started || shared->closed) return;
  const std::size_t threads = runner_threads(shared->config);
  bool handed = true;
  while (handed && shared->busy < threads) {
    handed = false;
    for (auto& [queue, waiting] : shared->waiting) {
      if (shared->busy >= threads) break;
      auto& running = shared->running[queue];
      if (waiting.empty() || running >= worker_count(*shared, queue)) continue;
      auto attempt = std::make_shared<Attempt>(Attempt{std::move(waiting.front().first), waiting.front().second, false});
      waiting.pop_front();
      ++running;
      ++shared->busy;
      handed = true;
      asio::post(shared->executor, [shared, attempt] { run_one(shared, attempt); });
    }
  }
}

}  // namespace

MemoryJobQueue::MemoryJobQueue(JobConfig config, JobState state)
    : pool_(std::make_unique<asio::thread_pool>(runner_threads(config) + 1)) {
  shared_ = std::make_shared<Shared>(pool_->get_executor(), std::move(config), std::move(state));
}

MemoryJobQueue::~MemoryJobQueue() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
  }
  // Jobs not yet begun and pending timers are dropped; running ones return first.
  pool_->stop();
  pool_->join();
}

JobQueueHandle MemoryJobQueue::handle() const {
  std::weak_ptr<Shared> weak = shared_;
  return JobQueueHandle([weak](JobRecord record) {
    auto shared = weak.lock();
    if (!shared) return;
    if (worker_count(*shared, record.queue) == 0) {
      shared->log->error("Job {} for unknown queue {}: dropped", record.name, record.queue);
      return;
    }
    Lock lock(shared->mutex);
    if (shared->closed) return;
    const std::string queue = record.queue;
    shared->waiting[queue].emplace_back(std::move(record), 0);
    pump(shared, lock);
  });
}

void MemoryJobQueue::start() {
  Lock lock(shared_->mutex);
  shared_->started = true;
  pump(shared_, lock);
}

std::size_t MemoryJobQueue::workers(std::string_view queue) const { return worker_count(*shared_, queue); }

const JobConfig& MemoryJobQueue::config() const { return shared_->config; }

}  // namespace kx_app_lib::jobs
