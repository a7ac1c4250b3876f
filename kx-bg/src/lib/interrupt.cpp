#include "kx-bg/src/lib/interrupt.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kx_bg {

boost::asio::awaitable<bool> Interrupt::ready() {
  for (;;) {
    if (pending_.load() > 0) co_return true;
    if (!co_await bell_.wait()) co_return false;
  }
}

std::optional<Interrupted> Interrupt::try_take() {
  std::uint64_t seen = pending_.load();
  while (seen > 0) {
    if (pending_.compare_exchange_weak(seen, seen - 1)) return Interrupted{};
  }
  return std::nullopt;
}

boost::asio::awaitable<void> watch_signals(std::shared_ptr<boost::asio::signal_set> signals,
                                           std::weak_ptr<Interrupt> interrupt) {
  namespace asio = boost::asio;
  for (;;) {
    auto [ec, number] = co_await signals->async_wait(asio::as_tuple(asio::use_awaitable));
    (void)number;
    if (ec == asio::error::operation_aborted) co_return;
    auto target = interrupt.lock();
    if (!target) co_return;
    target->trigger();
    // A set that fails once would fail on every wait: the one interrupt is enough.
    if (ec) co_return;
  }
}

}  // namespace kx_bg
