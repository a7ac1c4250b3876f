#pragma once

// An in-process CAN bus behind the manager's and workers' port: a raw frame reaches every hub
// socket whose filter passes (the hub's own frames loop back to its other sockets), ISO-TP
// channels are local packet-socket pairs keyed by (rx, tx) whose far ends the test's scripted
// nodes hold, every frame written is recorded, and opens, filters and writes can be made to fail.
// The socket pairs bound what an unread channel holds (the kernel's buffer).

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "kx-bg/src/comm/can/port.h"
#include "kx-bg/src/runtime/wake.h"
#include "kx-comm/can-isotp-socket/seqpacket_pair.h"

namespace kx_bg::testing {

namespace can = kx_bg::comm::can;

class FakeCanBus final : public can::CanPort, public std::enable_shared_from_this<FakeCanBus> {
 public:
  explicit FakeCanBus(boost::asio::io_context& io) : io_(&io) {}

  // Failures to inject: the next `open_raw_failures` raw opens, filters equal to `failing_filter`,
  // every raw write while `fail_writes`, and ISO-TP opens while `fail_isotp`.
  int open_raw_failures = 0;
  std::optional<can::CanFilter> failing_filter;
  bool fail_writes = false;
  bool fail_isotp = false;

  // Every raw read fails while set; a socket is then ready at once, as a broken one is.
  void fail_reads(bool fail) {
    fail_reads_ = fail;
    std::vector<std::shared_ptr<Socket>> targets;
    {
      std::lock_guard lock(mutex_);
      targets = live_sockets();
    }
    for (auto& socket : targets) socket->ring();
  }

  // A frame from a node: it reaches every hub socket whose filter passes.
  void inject(const can::CanFrame& frame) {
    std::vector<std::shared_ptr<Socket>> targets;
    {
      std::lock_guard lock(mutex_);
      targets = live_sockets();
    }
    for (auto& socket : targets) socket->deliver(frame);
  }
  void inject(std::uint32_t id, std::vector<std::uint8_t> bytes) { inject(*can::CanFrame::standard(id, bytes)); }

  // Every frame the hub wrote, in order.
  std::vector<can::CanFrame> written() const {
    std::lock_guard lock(mutex_);
    return written_;
  }
  void clear_written() {
    std::lock_guard lock(mutex_);
    written_.clear();
  }

  // The node's end of the channel the hub opened with (rx, tx), when it was opened.
  std::shared_ptr<can_isotp_socket::MessageEndpoint> node_end(std::uint16_t rx, std::uint16_t tx) {
    std::lock_guard lock(mutex_);
    auto found = far_ends_.find({rx, tx});
    if (found == far_ends_.end()) return nullptr;
    return found->second;
  }
  // Drops the node's end: the hub's writes on that channel then fail.
  void close_node_end(std::uint16_t rx, std::uint16_t tx) {
    std::lock_guard lock(mutex_);
    far_ends_.erase({rx, tx});
  }
  std::size_t isotp_opens() const {
    std::lock_guard lock(mutex_);
    return isotp_opens_;
  }

  std::expected<std::shared_ptr<can::RawSocket>, can::SocketError> open_raw(std::string_view) override {
    std::lock_guard lock(mutex_);
    if (open_raw_failures > 0) {
      --open_raw_failures;
      return std::unexpected(can::SocketError::io(EAFNOSUPPORT));
    }
    auto socket = std::make_shared<Socket>(weak_from_this());
    sockets_.push_back(socket);
    return socket;
  }

  std::expected<can_isotp_socket::MessageEndpoint, can::SocketError> open_isotp(std::string_view, std::uint16_t rx,
                                                                               std::uint16_t tx) override {
    std::lock_guard lock(mutex_);
    ++isotp_opens_;
    if (fail_isotp) return std::unexpected(can::SocketError::io(EAFNOSUPPORT));
    auto pair = can_isotp_socket::SeqPacketEndpoint::make_pair(*io_);
    if (!pair) return std::unexpected(pair.error());
    far_ends_[{rx, tx}] = std::make_shared<can_isotp_socket::MessageEndpoint>(std::move(pair->second));
    return can_isotp_socket::MessageEndpoint(std::move(pair->first));
  }

 private:
  class Socket final : public can::RawSocket {
   public:
    explicit Socket(std::weak_ptr<FakeCanBus> bus) : bus_(std::move(bus)) {}

    std::expected<void, can::SocketError> set_filter(can::CanFilter filter) override {
      auto bus = bus_.lock();
      if (bus && bus->failing_filter == filter) return std::unexpected(can::SocketError::io(EINVAL));
      std::lock_guard lock(mutex_);
      filter_ = filter;
      return {};
    }

    boost::asio::awaitable<std::expected<void, can::SocketError>> write(can::CanFrame frame) override {
      auto bus = bus_.lock();
      if (!bus) co_return std::unexpected(can::SocketError::io(EBADF));
      co_return bus->carry(frame, this);
    }

    boost::asio::awaitable<bool> ready() override {
      for (;;) {
        if (auto bus = bus_.lock(); bus && bus->fail_reads_) co_return true;
        {
          std::lock_guard lock(mutex_);
          if (!inbox_.empty()) co_return true;
        }
        if (!co_await bell_.wait()) co_return false;
      }
    }

    std::optional<std::expected<can::CanFrame, can::SocketError>> try_take() override {
      if (auto bus = bus_.lock(); bus && bus->fail_reads_) return std::unexpected(can::SocketError::io(ENETDOWN));
      std::lock_guard lock(mutex_);
      if (inbox_.empty()) return std::nullopt;
      auto frame = inbox_.front();
      inbox_.pop_front();
      return frame;
    }

    void ring() { bell_.ring(); }

    void deliver(const can::CanFrame& frame) {
      {
        std::lock_guard lock(mutex_);
        // A socket without a filter receives everything, as SocketCAN's default does.
        if (filter_ && !filter_->passes(frame.id)) return;
        inbox_.push_back(frame);
      }
      bell_.ring();
    }

   private:
    std::weak_ptr<FakeCanBus> bus_;
    std::mutex mutex_;
    std::optional<can::CanFilter> filter_;
    std::deque<can::CanFrame> inbox_;
    runtime::Doorbell bell_;
  };

  std::vector<std::shared_ptr<Socket>> live_sockets() {
    std::vector<std::shared_ptr<Socket>> out;
    std::erase_if(sockets_, [](const auto& weak) { return weak.expired(); });
    for (auto& weak : sockets_) {
      if (auto socket = weak.lock()) out.push_back(socket);
    }
    return out;
  }

  std::expected<void, can::SocketError> carry(const can::CanFrame& frame, const Socket* from) {
    std::vector<std::shared_ptr<Socket>> targets;
    {
      std::lock_guard lock(mutex_);
      if (fail_writes) return std::unexpected(can::SocketError::io(ENETDOWN));
      written_.push_back(frame);
      targets = live_sockets();
    }
    for (auto& socket : targets) {
      if (socket.get() != from) socket->deliver(frame);
    }
    return {};
  }

  boost::asio::io_context* io_;
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<Socket>> sockets_;
  std::vector<can::CanFrame> written_;
  std::map<std::pair<std::uint16_t, std::uint16_t>, std::shared_ptr<can_isotp_socket::MessageEndpoint>> far_ends_;
  std::size_t isotp_opens_ = 0;
  std::atomic<bool> fail_reads_{false};
};

}  // namespace kx_bg::testing
