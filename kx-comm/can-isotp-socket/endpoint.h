#pragma once

// Whole-message endpoints on the program's asynchronous runtime: the ISO-TP socket of a CAN
// device, and the same behaviour over a local socket pair for tests of the code that uses it.
// Only callbacks appear here; coroutine users include isotp_awaitable.h.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "kx-comm/can-isotp-socket/error.h"

namespace boost::asio {
class io_context;
}

namespace can_isotp_socket {

// Largest message in either direction; longer received messages are cut to this size.
inline constexpr std::size_t kMaxMessage = 4096;

using Completion = std::move_only_function<void(std::expected<void, Error>)>;

class MessageEndpoint;

// One pending write: its own registered duplicate of the descriptor and a copy of the message.
// It writes once when the descriptor is writable and does not retry by itself.
class WriteFuture {
 public:
  WriteFuture(WriteFuture&&) noexcept;
  WriteFuture& operator=(WriteFuture&&) noexcept;
  ~WriteFuture();

  // Completes with success when one write call took the whole message, else with Io.
  void async_run(Completion done);
  // The same bytes on a new duplicate of the descriptor, to retry the write.
  std::expected<WriteFuture, Error> try_clone() const;

  std::span<const std::uint8_t> message() const;

 private:
  friend class MessageEndpoint;
  struct State;
  explicit WriteFuture(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// A registered message socket: a stream of receive events plus writes.
class MessageEndpoint {
 public:
  MessageEndpoint(MessageEndpoint&&) noexcept;
  MessageEndpoint& operator=(MessageEndpoint&&) noexcept;
  virtual ~MessageEndpoint();

  // Waits for one message and reads it into the buffer; the stream never ends on its own.
  // Take the message with get_buffer() before receiving again.
  void async_receive(Completion done);
  // The bytes of the last message received.
  std::span<const std::uint8_t> get_buffer() const;

  // A write of a copy of `bytes` on a duplicate of the descriptor; Io when that cannot be made.
  std::expected<WriteFuture, Error> write(std::span<const std::uint8_t> bytes) const;
  // A second registered handle on a duplicate of the descriptor, with its own empty buffer.
  std::expected<MessageEndpoint, Error> try_clone() const;

  // Ends pending waits; their completions get an Io error (operation aborted).
  void cancel();

 protected:
  struct State;
  // Registers an owned, already configured descriptor.
  static std::expected<MessageEndpoint, Error> adopt(boost::asio::io_context& io, int fd);
  explicit MessageEndpoint(std::shared_ptr<State> state);

 private:
  static void receive_loop(std::shared_ptr<State> state, Completion done);
  std::shared_ptr<State> state_;
};

}  // namespace can_isotp_socket
