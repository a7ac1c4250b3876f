#pragma once

// The one source of time of the device runtime.
//
// Every interval, sleep and reading of the monotonic or UTC time in the runtime goes through a
// `Clock` handed to the worker, never through the standard clocks directly: the workers' rules
// are about elapsed time (a 10 s heartbeat, a 43,200 s time-sync interval), and a test drives
// them with a `ManualClock` in milliseconds instead of waiting.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "kx-core/kx-util/time/time.h"

namespace kx_bg::runtime {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class Clock {
 public:
  virtual ~Clock() = default;

  virtual Instant now() const = 0;
  virtual kx_util::time::UtcTime utc_now() const = 0;

  // Completes with true once `deadline` has come (at once when it has passed), or with false
  // when the waiting coroutine is cancelled first. A sleep that loses a race consumes nothing.
  virtual boost::asio::awaitable<bool> sleep_until(Instant deadline) = 0;

  boost::asio::awaitable<bool> sleep_for(Duration duration) { return sleep_until(now() + duration); }

  // A sleep in callback form that its owner arms again and again: what a source needs to keep one
  // sleep armed across the passes of select instead of starting and cancelling one on each.
  class Alarm {
   public:
    using Done = std::move_only_function<void(boost::system::error_code)>;
    // Cancels the armed sleep (its callback then runs with operation_aborted).
    virtual ~Alarm() = default;
    // Calls `done` on the alarm's executor once `deadline` has come (at once when it has passed),
    // with operation_aborted when the alarm goes first. One armed sleep at a time.
    virtual void arm(Instant deadline, Done done) = 0;
  };

  virtual std::unique_ptr<Alarm> alarm(const boost::asio::any_io_executor& executor) = 0;
};

// The host's steady clock and UTC time; sleeps are Asio timers on the caller's executor.
class SteadyClock final : public Clock {
 public:
  Instant now() const override;
  kx_util::time::UtcTime utc_now() const override;
  boost::asio::awaitable<bool> sleep_until(Instant deadline) override;
  std::unique_ptr<Alarm> alarm(const boost::asio::any_io_executor& executor) override;
};

// Time that moves only when told to. Thread-safe: a test may advance it from its own thread while
// the runtime sleeps on it on others. Woken sleepers resume on their own executors.
//
// A pending sleep counts as outstanding work of its executor, as an Asio timer does: drive the
// context with poll() (or run_for) between advances, not with run(). Its destructor ends the
// sleeps still waiting as cancelled, so it goes before the contexts they run on.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Instant start = Instant{} + std::chrono::hours(24),
                       kx_util::time::UtcTime utc_start = kx_util::time::UtcTime{std::chrono::seconds(1'767'225'600)});
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  Instant now() const override;
  kx_util::time::UtcTime utc_now() const override;
  boost::asio::awaitable<bool> sleep_until(Instant deadline) override;
  // An armed alarm counts among the sleepers.
  std::unique_ptr<Alarm> alarm(const boost::asio::any_io_executor& executor) override;

  // Moves both the monotonic and the UTC time on and wakes every sleep that has come due.
  void advance(Duration step);
  // Sets the UTC time alone (the host clock being set); the monotonic time is untouched.
  void set_utc(kx_util::time::UtcTime utc);
  // Sleeps still waiting.
  std::size_t sleepers() const;
  // The earliest deadline still waited for, if any: lets a test step straight to the next event.
  std::optional<Instant> next_deadline() const;

 private:
  // Called once, outside the lock: false when due, true when cancelled.
  using Wake = std::move_only_function<void(bool cancelled)>;
  friend class ManualAlarm;

  std::uint64_t add_sleeper(Instant deadline, Wake wake);
  void cancel_sleeper(std::uint64_t id);

  struct Sleeper {
    std::uint64_t id;
    Wake wake;
  };

  mutable std::mutex mutex_;
  Instant now_;
  kx_util::time::UtcTime utc_;
  std::multimap<Instant, Sleeper> sleepers_;
  std::uint64_t next_id_ = 1;
};

}  // namespace kx_bg::runtime
