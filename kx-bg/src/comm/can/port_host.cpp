/*
 * Wraps the host's raw CAN and ISO-TP sockets behind the `CanPort` and `RawSocket` interfaces for
 * code running on an Asio `io_context`. `host_can_port` finds the `io_context` behind the
 * executor, and `HostCanPort` opens sockets on it. If there is none, each open fails with ENOTSUP.
 * Each raw socket keeps two descriptors: the original, which does non-blocking reads and writes,
 * and a close-on-exec duplicate registered with the runtime. The duplicate only waits for
 * readiness, so `ready` and `try_take` are meant to be called as a pair.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "kx-bg/src/comm/can/port.h"
#include "kx-comm/can-isotp-socket/isotp_socket.h"

namespace kx_bg::comm::can {

namespace {

namespace asio = boost::asio;

// The socket's descriptor does the reads and writes; a duplicate registered with the runtime
// tells when it is readable or writable, so waiting never takes a frame.
class HostRawSocket final : public RawSocket {
 public:
  HostRawSocket(can_isotp_socket::RawCanSocket socket, asio::posix::stream_descriptor waiter)
      : socket_(std::move(socket)), waiter_(std::move(waiter)) {}

  // Passes straight through to the socket; the waiting descriptor needs no filter because it never
  // reads.
  std::expected<void, SocketError> set_filter(CanFilter filter) override { return socket_.set_filter(filter); }

  asio::awaitable<std::expected<void, SocketError>> write(CanFrame frame) override {
    for (;;) {
      // The result is false when the frame could not go out yet without blocking. The loop then
      // waits until the descriptor is writable and tries again, with no limit on the number of
      // rounds.
      auto written = socket_.try_write(frame);
      if (!written) co_return std::unexpected(written.error());
      if (*written) co_return std::expected<void, SocketError>{};
      try {
        co_await waiter_.async_wait(asio::posix::descriptor_base::wait_write, asio::use_awaitable);
      } catch (const boost::system::system_error& e) {
        // A failed wait, such as one cancelled when the descriptor closes, becomes an I/O error
        // carrying the same error value.
        co_return std::unexpected(SocketError::io(std::error_code(e.code().value(), std::system_category())));
      }
    }
  }

  // Only waits: true means a frame can be read now with `try_take`, and false means the wait
  // itself failed. No frame is consumed either way.
  asio::awaitable<bool> ready() override {
    try {
      co_await waiter_.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
      co_return true;
    } catch (const boost::system::system_error&) {
      co_return false;
    }
  }

  // Gives nullopt when nothing is queued, so a caller woken by `ready` may still find nothing and
  // should wait again.
  std::optional<std::expected<CanFrame, SocketError>> try_take() override {
    auto read = socket_.try_read();
    if (!read) return std::expected<CanFrame, SocketError>(std::unexpected(read.error()));
    if (!*read) return std::nullopt;
    return std::expected<CanFrame, SocketError>(**read);
  }

 private:
  can_isotp_socket::RawCanSocket socket_;
  asio::posix::stream_descriptor waiter_;
};

class HostCanPort final : public CanPort {
 public:
  explicit HostCanPort(asio::io_context* io) : io_(io) {}

  std::expected<std::shared_ptr<RawSocket>, SocketError> open_raw(std::string_view interface_name) override {
    if (io_ == nullptr) return std::unexpected(SocketError::io(ENOTSUP));
    auto socket = can_isotp_socket::RawCanSocket::open(interface_name);
    if (!socket) return std::unexpected(socket.error());
    // The duplicate shares the open socket but has its own descriptor number. The wait object can
    // own and close it without closing the socket that does the I/O.
    const int copy = ::fcntl(socket->native_handle(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::unexpected(SocketError::io(errno));
    boost::system::error_code ec;
    asio::posix::stream_descriptor waiter(*io_);
    waiter.assign(copy, ec);
    if (ec) {
      ::close(copy);
      return std::unexpected(SocketError::io(std::error_code(ec.value(), std::system_category())));
    }
    // From here `socket_` owns the original descriptor and `waiter_` owns the duplicate; each
    // closes its own.
    return std::make_shared<HostRawSocket>(std::move(*socket), std::move(waiter));
  }

  std::expected<can_isotp_socket::MessageEndpoint, SocketError> open_isotp(std::string_view interface_name,
                                                                          std::uint16_t rx_id,
                                                                          std::uint16_t tx_id) override {
    if (io_ == nullptr) return std::unexpected(SocketError::io(ENOTSUP));
    auto socket = can_isotp_socket::IsoTpSocketA::open(*io_, interface_name, rx_id, tx_id);
    if (!socket) return std::unexpected(socket.error());
    return can_isotp_socket::MessageEndpoint(std::move(*socket));
  }

 private:
  asio::io_context* io_;  // none: the runtime is not an io_context, and every open fails
};

}  // namespace

std::shared_ptr<CanPort> host_can_port(const asio::any_io_executor& executor) {
  // `target` returns null unless the executor is exactly an `io_context` executor. A strand or
  // other wrapping executor therefore also ends up with no context.
  const auto* io = executor.target<asio::io_context::executor_type>();
  return std::make_shared<HostCanPort>(io != nullptr ? &io->context() : nullptr);
}

}  // namespace kx_bg::comm::can
