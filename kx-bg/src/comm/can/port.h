#pragma once

// The only way the CAN manager and its workers reach the bus: raw sockets with one receive
// filter, and ISO-TP channels as message endpoints. The host backend is Linux SocketCAN; tests
// put an in-process bus behind the same interface.
//
// A raw socket is also a source for runtime::select: `ready` consumes nothing and `try_take`
// hands out one frame or a read error. It is read from one strand; writes may come from tasks
// beside the reader.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "kx-comm/can-isotp-socket/endpoint.h"
#include "kx-comm/can-isotp-socket/error.h"
#include "kx-comm/can-isotp-socket/raw_socket.h"


namespace kx_bg::comm::can {

using SocketError = can_isotp_socket::Error;
using can_isotp_socket::CanFilter;
using can_isotp_socket::CanFrame;

class RawSocket {
 public:
  virtual ~RawSocket() = default;

  virtual std::expected<void, SocketError> set_filter(CanFilter filter) = 0;
  // Completes once the frame is written (waiting while the send queue is full) or has failed.
  virtual boost::asio::awaitable<std::expected<void, SocketError>> write(CanFrame frame) = 0;
  // True once a frame or an error can be taken, false when cancelled.
  virtual boost::asio::awaitable<bool> ready() = 0;
  virtual std::optional<std::expected<CanFrame, SocketError>> try_take() = 0;
};

class CanPort {
 public:
  virtual ~CanPort() = default;

  virtual std::expected<std::shared_ptr<RawSocket>, SocketError> open_raw(std::string_view interface_name) = 0;
  virtual std::expected<can_isotp_socket::MessageEndpoint, SocketError> open_isotp(std::string_view interface_name,
                                                                                  std::uint16_t rx_id,
                                                                                  std::uint16_t tx_id) = 0;
};

// Linux SocketCAN on the io_context behind `executor`, which runs the sockets' waits. Where the
// kernel has no AF_CAN every open fails with Io, as it does for an executor of anything else.
std::shared_ptr<CanPort> host_can_port(const boost::asio::any_io_executor& executor);

}  // namespace kx_bg::comm::can
