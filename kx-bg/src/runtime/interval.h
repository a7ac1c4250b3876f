#pragma once

// A repeating tick on an injected clock.
//
// The first tick is due at once. Each later tick is due one period after the previous one was
// due, not after it was taken: ticks missed while the worker was busy are delivered back to back
// (a burst) until the schedule has caught up, as the runtime's timing rules assume.
//
// `ready` consumes nothing, so it may lose a race against another source; `try_take` then takes
// the tick. The sleep it starts stays armed when it loses: a worker woken a thousand times a
// second by its other sources does not set and cancel a timer each time. Like every source, an
// interval belongs to one worker and is used from its strand.

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "kx-bg/src/runtime/clock.h"
#include "kx-bg/src/runtime/kept_wait.h"

namespace kx_bg::runtime {

class Interval {
 public:
  // A zero period would deliver ticks without end; a period below 1 ms is taken as 1 ms (the
  // settings never give less).
  Interval(Clock& clock, Duration period)
      : clock_(&clock), period_(std::max<Duration>(period, std::chrono::milliseconds(1))), next_(clock.now()) {}

  Duration period() const { return period_; }
  // The instant at which the next tick is (or was) due.
  Instant next_due() const { return next_; }

  // Completes with true once a tick is due, or with false when cancelled first.
  boost::asio::awaitable<bool> ready() {
    return due_.ready([this](auto handler) {
      if (!alarm_) alarm_ = clock_->alarm(boost::asio::get_associated_executor(handler));
      alarm_->arm(next_, std::move(handler));
    });
  }

  // The due instant of the tick, when one is due; the following tick is due one period later.
  std::optional<Instant> try_take() {
    // Whatever woke the source is used up: a sleep that ended for an earlier schedule (before a
    // reset) is armed anew for this one.
    due_.clear();
    if (clock_->now() < next_) return std::nullopt;
    const Instant due = next_;
    next_ += period_;
    return due;
  }

  // Waits for the next tick and takes it; nothing when cancelled.
  boost::asio::awaitable<std::optional<Instant>> tick() {
    for (;;) {
      if (auto due = try_take()) co_return due;
      if (!co_await ready()) co_return std::nullopt;
    }
  }

  // Starts the schedule again: the next tick is due one period from now.
  void reset() { next_ = clock_->now() + period_; }

 private:
  Clock* clock_;
  Duration period_;
  Instant next_;
  KeptWait due_;
  std::unique_ptr<Clock::Alarm> alarm_;  // made on the first wait, on the worker's executor
};

}  // namespace kx_bg::runtime
