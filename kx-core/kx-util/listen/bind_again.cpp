/*
 * Retries a bind in a coroutine loop that pauses before each attempt, logs the first success and
 * returns, and passes every failure to log_failure.
 */
#include "kx-core/kx-util/listen/bind_again.h"

#include <utility>

namespace kx_util::listen {

boost::asio::awaitable<bool> bind_again(BindFailures failures, Attempt attempt, Pause pause, Now now) {
  for (;;) {
    if (!co_await pause(failures.timing.interval)) co_return false;
    const auto bound = co_await attempt();
    if (bound) {
      log_listening(failures.listener);
      co_return true;
    }
    log_failure(failures, bound.error(), now());
  }
}

}  // namespace kx_util::listen
