#include "kx-bg/src/lib/interrupt.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kx_bg {

namespace {
// Enough for a burst of signals; each asks for the same shutdown.
constexpr std::size_t pending_interrupts = 8;
}  // namespace

Interrupt::Interrupt(const boost::asio::any_io_executor& executor) {
  auto queue = runtime::queue::open<Interrupted>(executor, pending_interrupts);
  sender_ = std::move(queue->first);
  receiver_ = std::move(queue->second);
}

std::optional<Interrupted> Interrupt::try_take() {
  // The queue never closes: this record holds its sender.
  auto taken = receiver_.try_take();
  if (taken && *taken) return Interrupted{};
  return std::nullopt;
}

boost::asio::awaitable<void> watch_signals(std::shared_ptr<boost::asio::signal_set> signals,
                                           std::weak_ptr<Interrupt> interrupt) {
  namespace asio = boost::asio;
  for (;;) {
    const auto waited = co_await signals->async_wait(asio::as_tuple(asio::use_awaitable));
    const auto ec = std::get<0>(waited);
    if (ec == asio::error::operation_aborted) co_return;
    auto target = interrupt.lock();
    if (!target) co_return;
    target->trigger();
    // A set that fails once would fail on every wait: the one interrupt is enough.
    if (ec) co_return;
  }
}

}  // namespace kx_bg
