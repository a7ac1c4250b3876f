#pragma once

// Waiting on a broadcast receiver from Asio.
//
// `async_wait_ready` completes once the receiver has something to report (a value, a lag or the
// close) and consumes nothing, so it can lose a race against a timer or another channel without
// losing a value: race it, then call `try_receive`. `receive` is the plain loop for a coroutine
// that waits on the bus alone.
//
// As with Asio's own operations, the operations raced against each other must run on one strand
// (or a single-threaded context): cancellation slots are not safe to use across threads.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include "kx-core/kx-events/broadcast/broadcast.h"

namespace kx_events::broadcast {

// Completes with no error once `rx.try_receive()` would not report Empty, or with
// operation_aborted when cancelled through the handler's cancellation slot. The receiver must
// outlive the operation.
template <class T, class CompletionToken>
auto async_wait_ready(Receiver<T>& rx, CompletionToken&& token) {
  namespace asio = boost::asio;
  return asio::async_initiate<CompletionToken, void(boost::system::error_code)>(
      [&rx](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto executor = asio::get_associated_executor(handler);
        auto work = asio::prefer(executor, asio::execution::outstanding_work.tracked);

        // The wake runs on whichever thread sent, closed or cancelled; the handler itself always
        // runs on its own executor, which also clears the slot it installed.
        auto wake = [handler = std::move(handler),
                     work = std::move(work)](bool cancelled) mutable {
          const boost::system::error_code ec =
              cancelled ? boost::system::error_code(asio::error::operation_aborted)
                        : boost::system::error_code();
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
          slot.assign([&rx, id](asio::cancellation_type type) {
            if (type != asio::cancellation_type::none) rx.cancel_wait(*id);
          });
        }
        *id = rx.wait(std::move(wake));
      },
      token);
}

// True once the receiver has something to report; false when the wait was cancelled.
template <class T>
boost::asio::awaitable<bool> ready(Receiver<T>& rx) {
  namespace asio = boost::asio;
  try {
    auto [ec] = co_await async_wait_ready(rx, asio::as_tuple(asio::use_awaitable));
    co_return !ec;
  } catch (const boost::system::system_error&) {
    // The coroutine was already cancelled before the wait began.
    co_return false;
  }
}

// The next value, a lag report, the close, or Cancelled. A receive cancelled after it woke but
// before it returned may have taken a value: to race against other sources, use `ready` and
// `try_receive` instead.
template <class T>
boost::asio::awaitable<RecvResult<T>> receive(Receiver<T>& rx) {
  for (;;) {
    auto result = rx.try_receive();
    if (result || result.error().status != RecvStatus::Empty) co_return result;
    if (!co_await ready(rx)) co_return std::unexpected(RecvError{RecvStatus::Cancelled});
  }
}

}  // namespace kx_events::broadcast
