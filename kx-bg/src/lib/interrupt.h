#pragma once

// The process interrupt (ctrl-c) as a source of select.h.
//
// The signal itself is caught by a small feeder coroutine (`watch_signals`) that turns each
// delivery into a `trigger`; the manager loop only waits on this record. So a wait that loses a
// race against the bus consumes no interrupt, and a test triggers one without a real signal.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>

#include "kx-bg/src/runtime/wake.h"

namespace kx_bg {

// One interrupt delivered.
struct Interrupted {};

class Interrupt {
 public:
  // Any thread may call it; interrupts not yet taken add up.
  void trigger() {
    pending_.fetch_add(1);
    bell_.ring();
  }

  // Completes with true once an interrupt is pending, with false when cancelled.
  boost::asio::awaitable<bool> ready();
  std::optional<Interrupted> try_take();

 private:
  std::atomic<std::uint64_t> pending_{0};
  runtime::Doorbell bell_;
};

// Waits on `signals` and triggers `interrupt` for every delivery, until the set is cancelled or
// the interrupt record is gone. A failed wait counts as an interrupt (the shutdown it causes is
// the safe side), except the cancellation that ends the watch.
boost::asio::awaitable<void> watch_signals(std::shared_ptr<boost::asio::signal_set> signals,
                                           std::weak_ptr<Interrupt> interrupt);

}  // namespace kx_bg
