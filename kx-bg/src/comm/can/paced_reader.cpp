/*
 * Wraps a raw socket as a select source that, after each failed read, hides the socket until a
 * doubling pause on the clock has passed.
 */
#include "kx-bg/src/comm/can/paced_reader.h"

#include <algorithm>

namespace kx_bg::comm::can {

boost::asio::awaitable<bool> PacedReader::ready() {
  // (No co_await inside a condition: GCC 12 miscompiles it.)
  if (resume_at_) {
    const runtime::Instant deadline = *resume_at_;
    const bool due = co_await clock_->sleep_until(deadline);
    if (!due) co_return false;
  }
  const bool ready = co_await socket_->ready();
  co_return ready;
}

std::optional<std::expected<CanFrame, SocketError>> PacedReader::try_take() {
  const auto now = clock_->now();
  if (resume_at_) {
    // Returns empty while the pause is running; once it has passed, the pause is cleared and a
    // read is tried.
    if (now < *resume_at_) return std::nullopt;
    resume_at_.reset();
  }
  auto taken = socket_->try_take();
  if (!taken) return taken;
  if (*taken) {
    pause_ = first_read_pause;
  } else {
    // With 10 ms as the first pause and a 1 s cap, failures in a row wait 10, 20, 40 and so on up
    // to 640 ms, and 1 s after that.
    resume_at_ = now + pause_;
    pause_ = std::min(pause_ * 2, max_read_pause);
  }
  return taken;
}

}  // namespace kx_bg::comm::can
