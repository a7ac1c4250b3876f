#pragma once
// The handle through which data functions and handlers hand work to a server thread's background
// job queue. A handle stores job records; where and when they run is the queue's business (the
// server that owns it runs up to four at once, retrying as each record says).

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace kx_app_lib::jobs {

inline constexpr std::string_view kLogEventJob = "LogEventJob";
inline constexpr std::string_view kDefaultQueue = "default";

// One job as the queue stores it; `arguments` is the job argument's JSON text.
struct JobRecord {
  std::string name;
  std::string queue;
  std::uint32_t max_retries = 0;
  std::uint32_t backoff_base = 2;  // exponential back-off
  std::chrono::milliseconds timeout{0};
  std::string arguments;

  friend bool operator==(const JobRecord&, const JobRecord&) = default;
};

class JobQueueHandle {
 public:
  // `store` hands a record to the queue; it must not block on the job's run.
  explicit JobQueueHandle(std::function<void(JobRecord)> store) : store_(std::move(store)) {}

  void store(JobRecord record) const { store_(std::move(record)); }

 private:
  std::function<void(JobRecord)> store_;
};

}  // namespace kx_app_lib::jobs
