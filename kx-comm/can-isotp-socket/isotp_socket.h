#pragma once

// ISO-TP (ISO 15765-2) sockets on a Linux SocketCAN interface: one socket per receive and
// transmit id pair, whole messages of up to 4096 bytes; the kernel segments and reassembles.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "kx-comm/can-isotp-socket/endpoint.h"
#include "kx-comm/can-isotp-socket/error.h"

namespace can_isotp_socket {

// The owned descriptor of a configured ISO-TP socket with its receive buffer; closed when dropped.
class IsoTpSocket {
 public:
  // Resolves the interface, creates and configures the socket and binds it to the id pair.
  static std::expected<IsoTpSocket, Error> open(std::string_view interface_name, std::uint16_t rx_id,
                                                std::uint16_t tx_id);

  IsoTpSocket(IsoTpSocket&& other) noexcept;
  IsoTpSocket& operator=(IsoTpSocket&& other) noexcept;
  IsoTpSocket(const IsoTpSocket&) = delete;
  IsoTpSocket& operator=(const IsoTpSocket&) = delete;
  ~IsoTpSocket();

  std::expected<void, Error> set_nonblocking(bool nonblocking);
  int native_handle() const { return fd_; }
  // Gives up ownership of the descriptor.
  int release();

 private:
  explicit IsoTpSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// An ISO-TP socket registered with the runtime for read and write readiness.
class IsoTpSocketA : public MessageEndpoint {
 public:
  static std::expected<IsoTpSocketA, Error> open(boost::asio::io_context& io, std::string_view interface_name,
                                                 std::uint16_t rx_id, std::uint16_t tx_id);

  // A second registered handle on a duplicate of the descriptor, with its own empty buffer.
  std::expected<IsoTpSocketA, Error> try_clone() const;

 private:
  explicit IsoTpSocketA(MessageEndpoint endpoint) : MessageEndpoint(std::move(endpoint)) {}
};

using IsoTpSocketWriteFuture = WriteFuture;

// Whether this kernel offers CAN sockets at all.
bool can_sockets_available();

}  // namespace can_isotp_socket
