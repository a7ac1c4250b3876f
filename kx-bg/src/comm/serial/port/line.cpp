/*
 * Implements the serial line. write_frame drops pending output, then writes one encoded frame,
 * finishing a started frame within a short wait. ready and try_take drain the descriptor into a
 * buffer and decode complete messages stamped with the clock's time. They report a read error or
 * the end of input once, after any batch that was complete before it.
 */
#include "kx-bg/src/comm/serial/port/line.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kx-bg/src/runtime/select.h"

namespace kx_bg::comm::serial::port {

namespace {

std::string os_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// How long a frame that is partly written waits for room for its rest.
constexpr int rest_wait_ms = 100;

}  // namespace

// The line takes ownership of the descriptor; the clock is held by pointer and must outlive the
// line.
SerialLine::SerialLine(const boost::asio::any_io_executor& executor, kx_util::fd::UniqueFd fd, runtime::Clock& clock)
    : descriptor_(executor, fd.release()), clock_(&clock) {}

std::expected<void, WriteError> SerialLine::write_frame(std::span<const std::uint8_t> frame) {
  const int fd = descriptor_.native_handle();
  ::tcflush(fd, TCOFLUSH);
  std::vector<std::uint8_t> out;
  codec_.encode(frame, out);
  std::size_t written = 0;
  while (written < out.size()) {
    const ssize_t n = ::write(fd, out.data() + written, out.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    // A write of zero bytes is treated as an I/O error rather than retried.
    const int error = n < 0 ? errno : EIO;
    if (error == EINTR) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      if (written == 0) return std::unexpected(WriteError{true, os_text(error)});
      pollfd pfd{fd, POLLOUT, 0};
      // Example: 200 of 300 bytes are out, then EAGAIN. The line waits up to 100 ms for room and
      // writes the remaining 100. A poll timeout or poll error ends in a failure that is not
      // would-block.
      if (::poll(&pfd, 1, rest_wait_ms) > 0) continue;
      return std::unexpected(WriteError{false, "timed out writing the rest of a frame"});
    }
    return std::unexpected(WriteError{false, os_text(error)});
  }
  return {};
}

boost::asio::awaitable<bool> SerialLine::ready() {
  namespace asio = boost::asio;
  // An ended line never becomes ready again, so select stops choosing it.
  if (ended_) co_return co_await runtime::never();
  // A failure stored by try_take is due now, without waiting on the descriptor.
  if (failure_) co_return true;
  auto [ec] = co_await descriptor_.async_wait(asio::posix::stream_descriptor::wait_read,
                                              asio::as_tuple(asio::use_awaitable));
  // An error of the wait itself shows up again in the read that follows.
  co_return ec != asio::error::operation_aborted;
}

std::optional<std::expected<codec::Batch, ReadError>> SerialLine::try_take() {
  if (ended_) return std::nullopt;
  if (failure_) {
    ended_ = true;
    return std::unexpected(std::move(*failure_));
  }
  const int fd = descriptor_.native_handle();
  std::array<std::uint8_t, 4096> chunk;
  // Reads until the descriptor would block, so one call drains everything available.
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n > 0) {
      buffer_.insert(buffer_.end(), chunk.begin(), chunk.begin() + n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The end of the input or a read error: messages complete before it are still handed out,
    // and the failure follows on the next call.
    if (n < 0) {
      failure_ = ReadError{os_text(errno)};
      if (auto batch = codec_.decode(buffer_, clock_->now())) return std::expected<codec::Batch, ReadError>(std::move(*batch));
    } else {
      auto last = codec_.decode_eof(buffer_, clock_->now());
      failure_ = last ? ReadError{"end of stream"} : ReadError{codec::to_text(last.error())};
      if (last && *last) return std::expected<codec::Batch, ReadError>(std::move(**last));
    }
    // Reached when no complete batch came before the failure: the error is handed out now and the
    // line ends.
    ended_ = true;
    return std::unexpected(std::move(*failure_));
  }
  if (auto batch = codec_.decode(buffer_, clock_->now())) return std::expected<codec::Batch, ReadError>(std::move(*batch));
  return std::nullopt;
}

}  // namespace kx_bg::comm::serial::port
