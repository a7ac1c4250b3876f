/*
 * Wraps a descriptor for whole-message receives and sends on a boost::asio runtime. Each handle
 * keeps its descriptor in a shared State. A receive waits for readability, then reads one recv
 * into a fixed buffer, which get_buffer shows until the next receive. Writes and clones each get
 * their own close-on-exec, non-blocking duplicate of the descriptor, registered with the same
 * executor, so they wait and close apart from the original. Pending waits hold the state, so
 * cancel() is what lets them finish and release the descriptor.
 */
#include "kx-comm/can-isotp-socket/endpoint.h"
#include "kx-comm/can-isotp-socket/last_errno.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace can_isotp_socket {

namespace asio = boost::asio;

// Shared by the handle and any pending receive wait; length is the byte count of the last
// completed recv, so get_buffer is empty before the first receive.
struct MessageEndpoint::State {
  asio::posix::stream_descriptor descriptor;
  std::array<std::uint8_t, kMaxMessage> buffer{};
  std::size_t length = 0;
};

// The bytes are copied from the caller when write is called, so the caller's span need not outlive
// the future.
struct WriteFuture::State {
  asio::posix::stream_descriptor descriptor;
  std::vector<std::uint8_t> bytes;
};

namespace {

// A close-on-exec, non-blocking duplicate of `fd`.
std::expected<int, Error> duplicate(int fd) {
  // Starting from 0 takes the lowest free descriptor and sets close-on-exec in the same call, with
  // no window where it is inheritable.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(Error::io(last_errno_or(EBADF)));
  return copy;
}

// Registers `fd` (owned from here on) with the runtime behind `executor`.
template <typename Executor>
std::expected<asio::posix::stream_descriptor, Error> register_fd(const Executor& executor, int fd) {
  // Ownership of `fd` passes in on entry: every failure path closes it here, so callers must not
  // close it again.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    const int error = last_errno_or(EBADF);
    ::close(fd);
    return std::unexpected(Error::io(error));
  }
  boost::system::error_code ec;
  asio::posix::stream_descriptor descriptor(executor);
  descriptor.assign(fd, ec);
  if (ec) {
    ::close(fd);
    return std::unexpected(Error::io(std::error_code(ec.value(), std::system_category())));
  }
  return descriptor;
}

// Turns the error of a finished wait, including the operation_aborted that cancel() produces, into
// an io Error with the same value.
Error aborted_or(const boost::system::error_code& ec) {
  return Error::io(std::error_code(ec.value(), std::system_category()));
}

}  // namespace

// The pending wait holds the state, so the buffer outlives a handle dropped meanwhile.
void MessageEndpoint::receive_loop(std::shared_ptr<State> state, Completion done) {
  auto& descriptor = state->descriptor;
  descriptor.async_wait(
      asio::posix::descriptor_base::wait_read,
      [state = std::move(state), done = std::move(done)](const boost::system::error_code& ec) mutable {
        if (ec) {
          done(std::unexpected(aborted_or(ec)));
          return;
        }
        const ssize_t n = ::recv(state->descriptor.native_handle(), state->buffer.data(), state->buffer.size(), 0);
        if (n < 0) {
          // A readiness wake-up may find nothing to read; these errors re-arm the wait instead of
          // failing the receive.
          if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            receive_loop(std::move(state), std::move(done));
            return;
          }
          done(std::unexpected(Error::io(last_errno_or(EIO))));
          return;
        }
        // A recv of 0 bytes also completes successfully, leaving an empty buffer.
        state->length = static_cast<std::size_t>(n);
        done({});
      });
}

// ------------------------------------------------------------------ WriteFuture

WriteFuture::WriteFuture(std::shared_ptr<State> state) : state_(std::move(state)) {}
WriteFuture::WriteFuture(WriteFuture&&) noexcept = default;
WriteFuture& WriteFuture::operator=(WriteFuture&&) noexcept = default;
WriteFuture::~WriteFuture() = default;

std::span<const std::uint8_t> WriteFuture::message() const {
  if (!state_) return {};
  return state_->bytes;
}

void WriteFuture::async_run(Completion done) {
  if (!state_) {
    done(std::unexpected(Error::io(EBADF)));
    return;
  }
  // The copy keeps the state alive if this future is moved from or destroyed before the wait
  // fires.
  auto state = state_;
  auto& descriptor = state->descriptor;
  descriptor.async_wait(
      asio::posix::descriptor_base::wait_write,
      [state = std::move(state), done = std::move(done)](const boost::system::error_code& ec) mutable {
        if (ec) {
          done(std::unexpected(aborted_or(ec)));
          return;
        }
        // Cleared so that a short send, which sets no errno, is not reported with a stale value.
        errno = 0;
        // One call carries the whole message; a peer that went away must not raise SIGPIPE.
        const ssize_t n =
            ::send(state->descriptor.native_handle(), state->bytes.data(), state->bytes.size(), MSG_NOSIGNAL);
        // A partial send counts as a failure; the rest is not retried.
        if (n >= 0 && static_cast<std::size_t>(n) == state->bytes.size()) {
          done({});
          return;
        }
        done(std::unexpected(Error::io(last_errno_or(EIO))));
      });
}

std::expected<WriteFuture, Error> WriteFuture::try_clone() const {
  if (!state_) return std::unexpected(Error::io(EBADF));
  auto fd = duplicate(state_->descriptor.native_handle());
  if (!fd) return std::unexpected(fd.error());
  auto descriptor = register_fd(state_->descriptor.get_executor(), *fd);
  if (!descriptor) return std::unexpected(descriptor.error());
  // The clone carries a copy of the same bytes on its own descriptor, so both can be run and
  // dropped independently.
  return WriteFuture(std::make_shared<State>(State{std::move(*descriptor), state_->bytes}));
}

// ------------------------------------------------------------------ MessageEndpoint

MessageEndpoint::MessageEndpoint(std::shared_ptr<State> state) : state_(std::move(state)) {}
MessageEndpoint::MessageEndpoint(MessageEndpoint&&) noexcept = default;
MessageEndpoint& MessageEndpoint::operator=(MessageEndpoint&& other) noexcept {
  if (this != &other) {
    // The old state is released next; its pending wait then completes with an error and drops the
    // last reference.
    cancel();  // a wait pending on the replaced handle must not keep its descriptor open
    state_ = std::move(other.state_);
  }
  return *this;
}

MessageEndpoint::~MessageEndpoint() {
  // A pending wait holds the state; cancelling lets it finish so the descriptor closes.
  if (state_) cancel();
}

// `fd` belongs to the endpoint from here on, even when registration fails and it is closed.
std::expected<MessageEndpoint, Error> MessageEndpoint::adopt(asio::io_context& io, int fd) {
  auto descriptor = register_fd(io.get_executor(), fd);
  if (!descriptor) return std::unexpected(descriptor.error());
  return MessageEndpoint(std::make_shared<State>(State{std::move(*descriptor)}));
}

void MessageEndpoint::async_receive(Completion done) {
  if (!state_) {
    done(std::unexpected(Error::io(EBADF)));
    return;
  }
  receive_loop(state_, std::move(done));
}

std::span<const std::uint8_t> MessageEndpoint::get_buffer() const {
  if (!state_) return {};
  return std::span<const std::uint8_t>(state_->buffer.data(), state_->length);
}

// Only duplicates the descriptor; nothing is sent until async_run is called on the result.
std::expected<WriteFuture, Error> MessageEndpoint::write(std::span<const std::uint8_t> bytes) const {
  if (!state_) return std::unexpected(Error::io(EBADF));
  auto fd = duplicate(state_->descriptor.native_handle());
  if (!fd) return std::unexpected(fd.error());
  auto descriptor = register_fd(state_->descriptor.get_executor(), *fd);
  if (!descriptor) return std::unexpected(descriptor.error());
  return WriteFuture(std::make_shared<WriteFuture::State>(
      WriteFuture::State{std::move(*descriptor), std::vector<std::uint8_t>(bytes.begin(), bytes.end())}));
}

std::expected<MessageEndpoint, Error> MessageEndpoint::try_clone() const {
  if (!state_) return std::unexpected(Error::io(EBADF));
  auto fd = duplicate(state_->descriptor.native_handle());
  if (!fd) return std::unexpected(fd.error());
  auto descriptor = register_fd(state_->descriptor.get_executor(), *fd);
  if (!descriptor) return std::unexpected(descriptor.error());
  // The clone starts with an empty buffer of its own; data already received stays with this
  // handle.
  return MessageEndpoint(std::make_shared<State>(State{std::move(*descriptor)}));
}

void MessageEndpoint::cancel() {
  if (!state_) return;
  boost::system::error_code ignored;
  // Errors are ignored; with no pending wait this has no effect, and a pending wait's handler runs
  // with operation_aborted.
  state_->descriptor.cancel(ignored);
}

}  // namespace can_isotp_socket
