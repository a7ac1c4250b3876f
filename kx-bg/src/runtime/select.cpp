#include "kx-bg/src/runtime/select.h"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kx_bg::runtime {

boost::asio::awaitable<bool> never() {
  namespace asio = boost::asio;
  try {
    asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  } catch (const boost::system::system_error&) {
  }
  co_return false;
}

}  // namespace kx_bg::runtime
