#include "kx-core/kx-app-lib/jobs/memory_queue.h"

#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <spdlog/spdlog.h>

namespace kx_app_lib::jobs {

namespace asio = boost::asio;

// Touched only on the queue's executor, which is one thread: no lock.
struct MemoryJobQueue::Shared {
  asio::any_io_executor executor;
  JobConfig config;
  JobState state;
  bool started = false;
  std::map<std::string, std::size_t, std::less<>> running;  // per queue
  std::map<std::string, std::deque<std::pair<JobRecord, std::uint32_t>>, std::less<>> waiting;  // record, attempts so far
  std::shared_ptr<spdlog::logger> log = spdlog::default_logger()->clone("kx_app_lib::jobs");
};

namespace {

using Shared = MemoryJobQueue::Shared;

std::size_t worker_count(const Shared& shared, std::string_view queue) {
  auto found = shared.config.queue_workers.find(queue);
  return found == shared.config.queue_workers.end() ? 0 : found->second;
}

void pump(const std::shared_ptr<Shared>& shared, const std::string& queue);

// Back-off before the retry after `attempts` failed runs: base^attempts seconds, capped at an hour
// (a base of 0 retries at once).
std::chrono::milliseconds backoff(std::uint32_t base, std::uint32_t attempts) {
  const double seconds = std::min(3600.0, std::pow(static_cast<double>(base), attempts));
  return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
}

void run_one(const std::shared_ptr<Shared>& shared, JobRecord record, std::uint32_t attempts) {
  const std::string queue = record.queue;
  JobResult result = std::unexpected(std::string("no runner"));
  auto runner = shared->config.runners.find(record.name);
  if (runner == shared->config.runners.end()) {
    shared->log->error("Unknown job kind {} on queue {}: dropped", record.name, queue);
    result = {};
  } else {
    try {
      result = runner->second(shared->state, record.arguments);
    } catch (const std::exception& e) {
      result = std::unexpected(std::string(e.what()));
    }
  }
  --shared->running[queue];
  if (!result) {
    ++attempts;
    if (attempts <= record.max_retries) {
      shared->log->warn("Job {} failed (attempt {}): {}; retrying", record.name, attempts, result.error());
      auto timer = std::make_shared<asio::steady_timer>(shared->executor, backoff(record.backoff_base, attempts));
      timer->async_wait([shared, timer, record = std::move(record), attempts](const boost::system::error_code& ec) mutable {
        if (ec) return;
        const std::string name = record.queue;
        shared->waiting[name].emplace_back(std::move(record), attempts);
        pump(shared, name);
      });
    } else {
      shared->log->error("Job {} failed: {}", record.name, result.error());
    }
  }
  pump(shared, queue);
}

// Starts waiting jobs of one queue while it has free job workers.
void pump(const std::shared_ptr<Shared>& shared, const std::string& queue) {
  if (!shared->started) return;
  auto& waiting = shared->waiting[queue];
  auto& running = shared->running[queue];
  const std::size_t limit = worker_count(*shared, queue);
  while (!waiting.empty() && running < limit) {
    auto [record, attempts] = std::move(waiting.front());
    waiting.pop_front();
    ++running;
    asio::post(shared->executor, [shared, record = std::move(record), attempts]() mutable {
      run_one(shared, std::move(record), attempts);
    });
  }
}

}  // namespace

MemoryJobQueue::MemoryJobQueue(asio::any_io_executor executor, JobConfig config, JobState state)
    : shared_(std::make_shared<Shared>(Shared{std::move(executor), std::move(config), std::move(state), false, {}, {}})) {}

JobQueueHandle MemoryJobQueue::handle() const {
  std::weak_ptr<Shared> weak = shared_;
  asio::any_io_executor executor = shared_->executor;
  return JobQueueHandle([weak, executor](JobRecord record) {
    asio::post(executor, [weak, record = std::move(record)]() mutable {
      auto shared = weak.lock();
      if (!shared) return;
      if (worker_count(*shared, record.queue) == 0) {
        shared->log->error("Job {} for unknown queue {}: dropped", record.name, record.queue);
        return;
      }
      const std::string queue = record.queue;
      shared->waiting[queue].emplace_back(std::move(record), 0);
      pump(shared, queue);
    });
  });
}

void MemoryJobQueue::start() {
  asio::post(shared_->executor, [shared = shared_] {
    shared->started = true;
    for (const auto& [queue, workers] : shared->config.queue_workers) pump(shared, queue);
  });
}

std::size_t MemoryJobQueue::workers(std::string_view queue) const { return worker_count(*shared_, queue); }

const JobConfig& MemoryJobQueue::config() const { return shared_->config; }

}  // namespace kx_app_lib::jobs
