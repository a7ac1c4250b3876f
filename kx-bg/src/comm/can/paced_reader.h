#pragma once

// A raw socket as a source for runtime::select that backs off after a failed read.
//
// A socket whose reads keep failing (its interface gone down, say) is ready at once every time,
// so a loop that logs and reads again spins and floods the log. After a failure the source is
// not looked at again until a pause has passed on the injected clock; the pause doubles with
// every further failure up to `max_read_pause`, and a frame read brings it back to the first.
// The other sources of the loop are served meanwhile.

#include <expected>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "kx-bg/src/comm/can/port.h"
#include "kx-bg/src/runtime/clock.h"

namespace kx_bg::comm::can {

inline constexpr runtime::Duration first_read_pause = std::chrono::milliseconds(10);
inline constexpr runtime::Duration max_read_pause = std::chrono::seconds(1);

class PacedReader {
 public:
  PacedReader(std::shared_ptr<RawSocket> socket, runtime::Clock& clock) : socket_(std::move(socket)), clock_(&clock) {}

  boost::asio::awaitable<bool> ready();
  std::optional<std::expected<CanFrame, SocketError>> try_take();

 private:
  std::shared_ptr<RawSocket> socket_;
  runtime::Clock* clock_;
  std::optional<runtime::Instant> resume_at_;
  runtime::Duration pause_ = first_read_pause;
};

}  // namespace kx_bg::comm::can
