#pragma once

// The one way the runtime's own waits (a manual clock's sleep, a queue's doorbell) complete a
// coroutine: the waiter registers a wake function that any thread may call once, the coroutine's
// handler then runs on its own executor, and cancelling the coroutine cancels the registration.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

namespace kx_bg::runtime {

// Called once: with false when the awaited thing happened, with true when the wait was cancelled.
using Wake = std::move_only_function<void(bool cancelled)>;

// `enlist(wake)` registers the wake (or calls it at once) and returns an id; `cancel(id)` must
// call the wake with true if it is still registered and do nothing otherwise. Completes with true
// when woken, false when cancelled (also when the coroutine was cancelled before it began).
template <class Enlist, class Cancel>
boost::asio::awaitable<bool> wait_for_wake(Enlist enlist, Cancel cancel) {
  namespace asio = boost::asio;
  auto initiate = [&enlist, &cancel](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    // The wake runs on whichever thread woke or cancelled; the handler always runs on its own
    // executor, which also clears the slot installed below.
    Wake wake = [handler = std::move(handler), work = std::move(work)](bool cancelled) mutable {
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
      slot.assign([cancel, id](asio::cancellation_type type) mutable {
        if (type != asio::cancellation_type::none) cancel(*id);
      });
    }
    *id = enlist(std::move(wake));
  };
  auto token = asio::as_tuple(asio::use_awaitable);
  try {
    auto [ec] = co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(std::move(initiate),
                                                                                                 token);
    co_return !ec;
  } catch (const boost::system::system_error&) {
    co_return false;
  }
}

// A wake-up call from any number of threads to one waiter. A ring with nobody waiting is kept
// for the next wait, so a ring between "nothing there" and "wait" is not lost; a wait may
// therefore also end for a ring whose cause was already dealt with.
class Doorbell {
 public:
  Doorbell() = default;
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;
  ~Doorbell() {
    if (waiter_) waiter_(true);
  }

  void ring() {
    Wake wake;
    {
      std::lock_guard lock(mutex_);
      if (!waiter_) {
        rung_ = true;
        return;
      }
      wake = std::move(waiter_);
      waiter_ = nullptr;
      waiter_id_ = 0;
    }
    wake(false);
  }

  // True once rung (at once when a ring is kept), false when cancelled. One waiter at a time.
  boost::asio::awaitable<bool> wait() {
    return wait_for_wake([this](Wake wake) { return enlist(std::move(wake)); },
                         [this](std::uint64_t id) { cancel(id); });
  }

 private:
  std::uint64_t enlist(Wake wake) {
    {
      std::lock_guard lock(mutex_);
      if (!rung_) {
        waiter_ = std::move(wake);
        waiter_id_ = next_id_++;
        return waiter_id_;
      }
      rung_ = false;
    }
    wake(false);
    return 0;
  }

  void cancel(std::uint64_t id) {
    Wake wake;
    {
      std::lock_guard lock(mutex_);
      if (id == 0 || waiter_id_ != id) return;
      wake = std::move(waiter_);
      waiter_ = nullptr;
      waiter_id_ = 0;
    }
    wake(true);
  }

  std::mutex mutex_;
  bool rung_ = false;
  Wake waiter_;
  std::uint64_t waiter_id_ = 0;
  std::uint64_t next_id_ = 1;
};

}  // namespace kx_bg::runtime
