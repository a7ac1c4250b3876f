/*
 * Provides two clocks behind the Clock interface. SteadyClock waits on real asio steady timers.
 * ManualClock keeps its time under a mutex and moves only when advance is called, waking every
 * sleeper whose deadline has been reached. Its sleepers live in a multimap ordered by deadline and
 * carry ids so that an alarm or a wait can cancel them. Wake callbacks always run after the mutex
 * is released, so they may call back into the clock.
 */
#include "kx-bg/src/runtime/clock.h"
#include "kx-bg/src/runtime/wake.h"

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace kx_bg::runtime {

namespace asio = boost::asio;

Instant SteadyClock::now() const { return std::chrono::steady_clock::now(); }

kx_util::time::UtcTime SteadyClock::utc_now() const { return kx_util::time::now(); }

// Yields true when the deadline passes and false when the wait is cancelled; a deadline already
// past completes at once, as any steady_timer does.
asio::awaitable<bool> SteadyClock::sleep_until(Instant deadline) {
  try {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    // as_tuple reports a cancellation as an error code rather than an exception.
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return !ec;
  } catch (const boost::system::system_error&) {
    // Cancelled before the wait began.
    co_return false;
  }
}

namespace {

class SteadyAlarm final : public Clock::Alarm {
 public:
  explicit SteadyAlarm(const asio::any_io_executor& executor) : timer_(executor) {}
  // Re-arming sets a new expiry, which completes any pending wait with operation_aborted before
  // the new wait starts.
  void arm(Instant deadline, Done done) override {
    timer_.expires_at(deadline);
    timer_.async_wait(std::move(done));
  }

 private:
  asio::steady_timer timer_;
};

}  // namespace

std::unique_ptr<Clock::Alarm> SteadyClock::alarm(const asio::any_io_executor& executor) {
  return std::make_unique<SteadyAlarm>(executor);
}

// The clock's sleepers are woken on the thread that advances it; the callback goes to the
// alarm's executor, and counts as its outstanding work meanwhile, as a timer would.
class ManualAlarm final : public Clock::Alarm {
 public:
  ManualAlarm(ManualClock& clock, asio::any_io_executor executor) : clock_(&clock), executor_(std::move(executor)) {}
  ~ManualAlarm() override {
    // A clock that went first has ended its sleepers already (and must not be touched).
    if (armed_->load()) clock_->cancel_sleeper(id_);
  }

  void arm(Instant deadline, Done done) override {
    armed_->store(true);
    // The tracked work keeps the executor's context from running out of work until done has run.
    auto work = asio::prefer(executor_, asio::execution::outstanding_work.tracked);
    // The callback runs on whichever thread advances, cancels or destroys the clock; it clears
    // armed first so the destructor will not cancel a sleeper that has already woken.
    id_ = clock_->add_sleeper(deadline, [armed = armed_, work = std::move(work),
                                         done = std::move(done)](bool cancelled) mutable {
      armed->store(false);
      // post's target is a copy, because work itself is moved into the handler within the same
      // call.
      auto target = work;
      asio::post(target, [work = std::move(work), done = std::move(done), cancelled]() mutable {
        // A cancelled wake reports operation_aborted, as a cancelled steady_timer would.
        done(cancelled ? boost::system::error_code(asio::error::operation_aborted) : boost::system::error_code());
      });
    });
  }

 private:
  ManualClock* clock_;
  asio::any_io_executor executor_;
  std::uint64_t id_ = 0;
  // Shared with the sleeper's callback so the flag stays valid after the alarm is destroyed.
  std::shared_ptr<std::atomic<bool>> armed_ = std::make_shared<std::atomic<bool>>(false);
};

std::unique_ptr<Clock::Alarm> ManualClock::alarm(const asio::any_io_executor& executor) {
  return std::make_unique<ManualAlarm>(*this, executor);
}

ManualClock::ManualClock(Instant start, kx_util::time::UtcTime utc_start) : now_(start), utc_(utc_start) {}

ManualClock::~ManualClock() {
  // Sleepers left behind hold work on their executors; release them as cancelled.
  std::multimap<Instant, Sleeper> left;
  {
    std::lock_guard lock(mutex_);
    // Swapped out under the lock and woken after it, so callbacks that call into the clock find
    // the mutex free.
    left.swap(sleepers_);
  }
  for (auto& [deadline, sleeper] : left) sleeper.wake(true);
}

Instant ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

kx_util::time::UtcTime ManualClock::utc_now() const {
  std::lock_guard lock(mutex_);
  return utc_;
}

void ManualClock::advance(Duration step) {
  std::vector<Wake> due;
  {
    std::lock_guard lock(mutex_);
    now_ += step;
    utc_ += std::chrono::duration_cast<kx_util::time::UtcTime::duration>(step);
    // upper_bound includes deadlines equal to the new time: at 10 ms with a 5 ms step, sleepers
    // due at 15 ms wake and those due at 16 ms stay.
    const auto end = sleepers_.upper_bound(now_);
    for (auto it = sleepers_.begin(); it != end; ++it) due.push_back(std::move(it->second.wake));
    sleepers_.erase(sleepers_.begin(), end);
  }
  // false marks a normal wake rather than a cancellation.
  for (auto& wake : due) wake(false);
}

void ManualClock::set_utc(kx_util::time::UtcTime utc) {
  std::lock_guard lock(mutex_);
  utc_ = utc;
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size();
}

std::optional<Instant> ManualClock::next_deadline() const {
  std::lock_guard lock(mutex_);
  if (sleepers_.empty()) return std::nullopt;
  return sleepers_.begin()->first;
}

// A deadline not after the current time wakes at once, outside the lock, and returns id 0 with
// nothing stored.
std::uint64_t ManualClock::add_sleeper(Instant deadline, Wake wake) {
  {
    std::lock_guard lock(mutex_);
    if (deadline > now_) {
      const auto id = next_id_++;
      // The multimap keeps sleepers with equal deadlines in insertion order, so they wake in that
      // order.
      sleepers_.emplace(deadline, Sleeper{id, std::move(wake)});
      return id;
    }
  }
  wake(false);
  return 0;
}

// A linear search by id; an id that has already woken or was never stored matches nothing, and no
// callback runs.
void ManualClock::cancel_sleeper(std::uint64_t id) {
  Wake wake;
  {
    std::lock_guard lock(mutex_);
    for (auto it = sleepers_.begin(); it != sleepers_.end(); ++it) {
      if (it->second.id == id) {
        wake = std::move(it->second.wake);
        sleepers_.erase(it);
        break;
      }
    }
  }
  if (wake) wake(true);
}

// Both functions given to wait_for_wake capture this, so the clock must outlive the wait.
asio::awaitable<bool> ManualClock::sleep_until(Instant deadline) {
  return wait_for_wake([this, deadline](Wake wake) { return add_sleeper(deadline, std::move(wake)); },
                       [this](std::uint64_t id) { cancel_sleeper(id); });
}

}  // namespace kx_bg::runtime
