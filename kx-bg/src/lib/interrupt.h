#pragma once

// The process interrupt (ctrl-c) as a source of select.h.
//
// The signal itself is caught by a small feeder coroutine (`watch_signals`) that turns each
// delivery into a `trigger`; the manager loop only waits on this record. So a wait that loses a
// race against the bus consumes no interrupt, and a test triggers one without a real signal.

#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>

#include "kx-bg/src/runtime/queue.h"

namespace kx_bg {

// One interrupt delivered.
struct Interrupted {};

class Interrupt {
 public:
  explicit Interrupt(const boost::asio::any_io_executor& executor);

  // Any thread may call it. Interrupts not yet taken add up to a few; more add nothing, since
  // each one only asks for the same shutdown.
  void trigger() { (void)sender_.try_send(Interrupted{}); }

  // Completes with true once an interrupt is pending, with false when cancelled. One waiter.
  boost::asio::awaitable<bool> ready() { return receiver_.ready(); }
  std::optional<Interrupted> try_take();

 private:
  runtime::queue::Sender<Interrupted> sender_;
  runtime::queue::Receiver<Interrupted> receiver_;
};

// Waits on `signals` and triggers `interrupt` for every delivery, until the set is cancelled or
// the interrupt record is gone. A failed wait counts as an interrupt (the shutdown it causes is
// the safe side), except the cancellation that ends the watch.
boost::asio::awaitable<void> watch_signals(std::shared_ptr<boost::asio::signal_set> signals,
                                           std::weak_ptr<Interrupt> interrupt);

}  // namespace kx_bg
