#pragma once

// A bounded multi-producer, single-consumer queue between the tasks of the device runtime.
//
// Close rules: once the receiver is dropped, every send fails (a send waiting for room too); once
// the last sender is dropped, the receiver still gets everything that was queued and then reports
// Closed. `send` waits for room, `try_send` tells a full queue from a closed one.
//
// `ready` consumes nothing a caller can lose: a value it has to take from the channel to find
// out stays with the receiver and is the next one handed out. So it may lose a race against
// other sources (see select.h); `try_receive` then takes the value. The receiver belongs to one
// task and is used from its strand.
//
// The receiver never waits inside the channel: it takes values only without waiting and waits
// on a doorbell that the senders ring. A cancelled receive leaves Asio 1.81's channel unable to
// buffer (its senders then wait for a receiver, and try_send fails on an empty queue), and a
// wait that loses a race is cancelled on every pass of a worker's loop.

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include "kx-bg/src/runtime/wake.h"
#include "kx-core/kx-events/broadcast/broadcast.h"

namespace kx_bg::runtime::queue {

enum class SendError {
  Closed,     // the receiver is gone
  Cancelled,  // the sending coroutine was cancelled while it waited for room
};

enum class TrySendError {
  Full,
  Closed,
};

enum class ReceiveError {
  Empty,   // nothing queued yet (only from try_receive)
  Closed,  // every sender is gone and everything queued was received
};

const char* to_text(SendError error);
const char* to_text(TrySendError error);
const char* to_text(ReceiveError error);

namespace detail {

template <class T>
struct Core {
  // An empty optional is the end mark the last sender leaves behind.
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<T>)>;

  Core(const boost::asio::any_io_executor& executor, std::size_t capacity) : channel(executor, capacity) {}

  Channel channel;
  std::atomic<std::size_t> senders{0};
  std::atomic<bool> senders_gone{false};
  // Rung after each value queued and when the last sender leaves.
  Doorbell bell;
  // Starting a send and closing for a dropped receiver exclude each other, so that no send can
  // begin to wait on a channel that is being closed (the channel's own close would leave it
  // waiting for ever).
  std::mutex close_mutex;
  bool receiver_gone = false;
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  // A handle of no queue: every send fails with Closed.
  Sender() = default;
  Sender(const Sender& other) : core_(other.core_) {
    if (core_) core_->senders.fetch_add(1);
  }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { release(); }

  // Waits for room, then queues the value.
  boost::asio::awaitable<std::expected<void, SendError>> send(T value) const {
    namespace asio = boost::asio;
    if (!core_) co_return std::unexpected(SendError::Closed);
    auto core = core_;
    auto initiate = [core, value = std::optional<T>(std::move(value))](auto handler) mutable {
      // Once the receiver is gone the channel is closed and completes the send with an error.
      std::lock_guard lock(core->close_mutex);
      core->channel.async_send(boost::system::error_code{}, std::move(value), std::move(handler));
    };
    auto token = asio::as_tuple(asio::use_awaitable);
    try {
      auto [ec] = co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(std::move(initiate),
                                                                                                   token);
      if (!ec) {
        core->bell.ring();
        co_return std::expected<void, SendError>{};
      }
    } catch (const boost::system::system_error&) {
      co_return std::unexpected(SendError::Cancelled);
    }
    bool receiver_gone = false;
    {
      std::lock_guard lock(core->close_mutex);
      receiver_gone = core->receiver_gone;
    }
    co_return std::unexpected(receiver_gone ? SendError::Closed : SendError::Cancelled);
  }

  // Queues the value when there is room, without waiting.
  std::expected<void, TrySendError> try_send(T value) const {
    if (!core_) return std::unexpected(TrySendError::Closed);
    if (core_->channel.try_send(boost::system::error_code{}, std::optional<T>(std::move(value)))) {
      core_->bell.ring();
      return {};
    }
    return std::unexpected(core_->channel.is_open() ? TrySendError::Full : TrySendError::Closed);
  }

  bool is_closed() const { return !core_ || !core_->channel.is_open(); }

 private:
  template <class U>
  friend std::expected<std::pair<Sender<U>, Receiver<U>>, kx_events::broadcast::OpenError> open(
      const boost::asio::any_io_executor&, std::size_t);

  explicit Sender(std::shared_ptr<detail::Core<T>> core) : core_(std::move(core)) { core_->senders.fetch_add(1); }

  void release() {
    if (!core_) return;
    if (core_->senders.fetch_sub(1) == 1) {
      core_->senders_gone.store(true);
      // When the queue is full the end mark does not fit, but then the receiver has values to
      // take and sees `senders_gone` once they are taken.
      core_->channel.try_send(boost::system::error_code{}, std::optional<T>{});
      core_->bell.ring();
    }
    core_.reset();
  }

  std::shared_ptr<detail::Core<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept
      : core_(std::move(other.core_)), held_(std::move(other.held_)), ended_(other.ended_) {
    other.held_.reset();
  }
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      core_ = std::move(other.core_);
      held_ = std::move(other.held_);
      other.held_.reset();
      ended_ = other.ended_;
    }
    return *this;
  }
  ~Receiver() { release(); }

  // The oldest queued value, Empty, or Closed once every sender is gone and all was received.
  std::expected<T, ReceiveError> try_receive() {
    if (held_) {
      T value = std::move(*held_);
      held_.reset();
      return value;
    }
    if (ended_ || !core_) return std::unexpected(ReceiveError::Closed);
    if (auto taken = take()) return std::move(*taken);
    if (ended_) return std::unexpected(ReceiveError::Closed);
    if (core_->senders_gone.load()) {
      // A value sent just before the last sender left is visible now.
      if (auto taken = take()) return std::move(*taken);
      ended_ = true;
      return std::unexpected(ReceiveError::Closed);
    }
    return std::unexpected(ReceiveError::Empty);
  }

  // The value or Closed as a source of select.h: nothing while the queue is empty.
  std::optional<std::expected<T, ReceiveError>> try_take() {
    auto result = try_receive();
    if (!result && result.error() == ReceiveError::Empty) return std::nullopt;
    return result;
  }

  // Completes with true once try_receive would not report Empty, or with false when cancelled.
  boost::asio::awaitable<bool> ready() {
    for (;;) {
      if (held_ || ended_ || !core_) co_return true;
      if (auto taken = take()) {
        held_ = std::move(taken);
        co_return true;
      }
      if (ended_ || core_->senders_gone.load()) co_return true;
      if (!co_await core_->bell.wait()) co_return false;
    }
  }

  // The next value or Closed; Closed also when the waiting coroutine is cancelled.
  boost::asio::awaitable<std::expected<T, ReceiveError>> receive() {
    for (;;) {
      auto result = try_receive();
      if (result || result.error() == ReceiveError::Closed) co_return result;
      if (!co_await ready()) co_return std::unexpected(ReceiveError::Closed);
    }
  }

 private:
  template <class U>
  friend std::expected<std::pair<Sender<U>, Receiver<U>>, kx_events::broadcast::OpenError> open(
      const boost::asio::any_io_executor&, std::size_t);

  explicit Receiver(std::shared_ptr<detail::Core<T>> core) : core_(std::move(core)) {}

  // One value from the channel without waiting; the end mark sets ended_ and gives nothing.
  std::optional<T> take() {
    std::optional<T> out;
    core_->channel.try_receive([&](boost::system::error_code ec, std::optional<T> value) {
      if (ec) return;
      if (value) {
        out = std::move(value);
      } else {
        mark_end();
      }
    });
    return out;
  }

  // The end mark arrived: it stands for the moment the last sender left. Values queued before it
  // were taken already (the channel keeps order), so nothing follows.
  void mark_end() { ended_ = true; }

  void release() {
    held_.reset();
    if (!core_) return;
    {
      std::lock_guard lock(core_->close_mutex);
      core_->receiver_gone = true;
      // Senders waiting for room fail first; the close then refuses every later send. In the
      // other order the channel would treat waiting senders as receivers.
      core_->channel.cancel();
      core_->channel.close();
    }
    core_.reset();
  }

  std::shared_ptr<detail::Core<T>> core_;
  std::optional<T> held_;  // a value ready() took to find out
  bool ended_ = false;
};

// A queue of at most `capacity` values (at least 1), with its first sender and its receiver.
// Completions run on the executors of the waiting coroutines; `executor` is the channel's default.
template <class T>
std::expected<std::pair<Sender<T>, Receiver<T>>, kx_events::broadcast::OpenError> open(
    const boost::asio::any_io_executor& executor, std::size_t capacity) {
  if (capacity == 0) return std::unexpected(kx_events::broadcast::OpenError::ZeroCapacity);
  auto core = std::make_shared<detail::Core<T>>(executor, capacity);
  Sender<T> tx(core);
  Receiver<T> rx(core);
  return std::pair{std::move(tx), std::move(rx)};
}

}  // namespace kx_bg::runtime::queue
