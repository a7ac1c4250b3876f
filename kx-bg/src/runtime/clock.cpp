#include "kx-bg/src/runtime/clock.h"
#include "kx-bg/src/runtime/wake.h"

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

asio::awaitable<bool> SteadyClock::sleep_until(Instant deadline) {
  try {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return !ec;
  } catch (const boost::system::system_error&) {
    // Cancelled before the wait began.
    co_return false;
  }
}

ManualClock::ManualClock(Instant start, kx_util::time::UtcTime utc_start) : now_(start), utc_(utc_start) {}

ManualClock::~ManualClock() {
  // Sleepers left behind hold work on their executors; release them as cancelled.
  std::multimap<Instant, Sleeper> left;
  {
    std::lock_guard lock(mutex_);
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
    const auto end = sleepers_.upper_bound(now_);
    for (auto it = sleepers_.begin(); it != end; ++it) due.push_back(std::move(it->second.wake));
    sleepers_.erase(sleepers_.begin(), end);
  }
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

std::uint64_t ManualClock::add_sleeper(Instant deadline, Wake wake) {
  {
    std::lock_guard lock(mutex_);
    if (deadline > now_) {
      const auto id = next_id_++;
      sleepers_.emplace(deadline, Sleeper{id, std::move(wake)});
      return id;
    }
  }
  wake(false);
  return 0;
}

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

asio::awaitable<bool> ManualClock::sleep_until(Instant deadline) {
  return wait_for_wake([this, deadline](Wake wake) { return add_sleeper(deadline, std::move(wake)); },
                       [this](std::uint64_t id) { cancel_sleeper(id); });
}

}  // namespace kx_bg::runtime
