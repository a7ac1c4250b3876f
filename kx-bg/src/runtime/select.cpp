#include "kx-bg/src/runtime/select.h"

#include "kx-bg/src/runtime/wake.h"

namespace kx_bg::runtime {

boost::asio::awaitable<bool> never() {
  // A bell nobody rings: only the cancellation ends the wait, and no timer is armed and disarmed
  // on every pass of the loop that holds it.
  Doorbell bell;
  co_await bell.wait();
  co_return false;
}

}  // namespace kx_bg::runtime
