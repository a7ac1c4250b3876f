#pragma once

// One Asio wait (a socket's readiness, a timer) that stays armed across the passes of `select`.
//
// A source whose `ready` started a fresh wait on every pass would have it cancelled whenever
// another source won the race, and started again on the next pass: for a socket that is a system
// call each time, and the source cannot tell a real readiness from a pass that merely looked.
// Here the operation is started once and left running when the race is lost; its completion
// marks the wait as fired and rings a doorbell that the next `ready` awaits. The doorbell wait is
// what `select` cancels, and it consumes nothing, so losing a race loses nothing.
//
// The completion runs on the executor of the coroutine that armed the wait: use it from one
// strand, as every source is. The operation itself may outlive this object (a socket closes
// later than its source goes away): it holds the shared state, never the object.

#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/error_code.hpp>

#include "kx-bg/src/runtime/wake.h"

namespace kx_bg::runtime {

class KeptWait {
 public:
  KeptWait() : state_(std::make_shared<State>()) {}

  // The operation completed (with success or with an error other than a cancellation) and
  // `clear` was not called since.
  bool fired() const { return state_->fired; }
  // An operation is in flight.
  bool armed() const { return state_->armed; }
  // The completion was used up: the next `ready` starts a new operation.
  void clear() { state_->fired = false; }
  // Counts as fired without an operation (the source knows it has something, e.g. after a pause).
  void set() { state_->fired = true; }

  // True once fired; false when the awaiting coroutine was cancelled. `start(handler)` starts the
  // operation with a handler taking an error code; it is called only when none is in flight. A
  // cancelled operation (its object closed or cancelled) ends the wait without firing.
  template <class Start>
  boost::asio::awaitable<bool> ready(Start start) {
    namespace asio = boost::asio;
    if (state_->fired) co_return true;
    if (!state_->armed) {
      state_->armed = true;
      const auto executor = co_await asio::this_coro::executor;
      start(asio::bind_executor(executor, [state = state_](const boost::system::error_code& error) {
        state->armed = false;
        if (error != asio::error::operation_aborted) state->fired = true;
        state->bell.ring();
      }));
    }
    if (!co_await state_->bell.wait()) co_return false;
    co_return true;
  }

 private:
  struct State {
    bool armed = false;
    bool fired = false;
    Doorbell bell;
  };
  std::shared_ptr<State> state_;
};

}  // namespace kx_bg::runtime
