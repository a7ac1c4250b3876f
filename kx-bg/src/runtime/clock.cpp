#include "kx-bg/src/runtime/clock.h"

#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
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
  auto initiate = [this, deadline](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    // The wake runs on whichever thread advanced or cancelled; the handler always runs on its
    // own executor, which also clears the slot it installed.
    auto wake = [handler = std::move(handler), work = std::move(work)](bool cancelled) mutable {
      const boost::system::error_code ec =
          cancelled ? boost::system::error_code(asio::error::operation_aborted) : boost::system::error_code();
      auto target = work;
      asio::post(target, [handler = std::move(handler), work = std::move(work), ec]() mutable {
        auto own_slot = asio::get_associated_cancellation_slot(handler);
        if (own_slot.is_connected()) own_slot.clear();
        std::move(handler)(ec);
      });
    };
    // The id is known only after registering, so the slot reaches it through a shared cell.
    auto id = std::make_shared<std::uint64_t>(0);
    if (slot.is_connected()) {
      slot.assign([this, id](asio::cancellation_type type) {
        if (type != asio::cancellation_type::none) cancel_sleeper(*id);
      });
    }
    *id = add_sleeper(deadline, std::move(wake));
  };
  auto token = asio::as_tuple(asio::use_awaitable);
  try {
    auto [ec] = co_await asio::async_initiate<decltype(token),
                                              void(boost::system::error_code)>(
        std::move(initiate), token);
    co_return !ec;
  } catch (const boost::system::system_error&) {
    co_return false;
  }
}

}  // namespace kx_bg::runtime
