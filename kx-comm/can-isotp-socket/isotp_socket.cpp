/*
 * Opens a Linux ISO-TP socket: the interface name is resolved to an index, a CAN_ISOTP datagram
 * socket is created, its ISO-TP, flow-control and link-layer options are set, and it is bound to
 * an id pair. IsoTpSocket owns the descriptor and closes it when dropped unless release() gives it
 * away. IsoTpSocketA::open adds the non-blocking switch and hands the descriptor to endpoint
 * registration.
 */
#include "kx-comm/can-isotp-socket/isotp_socket.h"
#include "kx-comm/can-isotp-socket/last_errno.h"

#include <fcntl.h>
#include <linux/can.h>
#include <linux/can/isotp.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <boost/asio/io_context.hpp>

namespace can_isotp_socket {

namespace {

// Padding bytes are configured but not switched on: the flags stay 0.
constexpr std::uint8_t kPadding = 0xCC;
// Classic CAN frames: 16-byte link-layer MTU, 8 data bytes.
constexpr std::uint8_t kLinkMtu = 16;
constexpr std::uint8_t kTxDataLength = 8;

// Sets one option at the ISO-TP level; a failure becomes Io with the errno setsockopt left, or EIO
// if it left none.
std::expected<void, Error> set_option(int fd, int option, const void* value, socklen_t size) {
  if (::setsockopt(fd, SOL_CAN_ISOTP, option, value, size) < 0) return std::unexpected(Error::io(last_errno_or(EIO)));
  return {};
}

// All options are set before bind because the kernel's ISO-TP layer refuses option changes on a
// bound socket; the first failing step returns its error and skips the rest.
std::expected<void, Error> configure_and_bind(int fd, unsigned int if_index, std::uint16_t rx_id,
                                              std::uint16_t tx_id) {
  can_isotp_options options{};
  options.flags = 0;
  options.frame_txtime = 0;
  options.ext_address = 0;
  options.txpad_content = kPadding;
  options.rxpad_content = kPadding;
  options.rx_ext_address = 0;
  if (auto r = set_option(fd, CAN_ISOTP_OPTS, &options, sizeof options); !r) return r;

  can_isotp_fc_options flow_control{};
  // Flow control this socket sends when receiving: block size 0 lets the sender send all
  // consecutive frames after one flow-control frame, and separation time 0 asks for no gap between
  // them.
  flow_control.bs = 0;
  flow_control.stmin = 0;
  flow_control.wftmax = 0;
  if (auto r = set_option(fd, CAN_ISOTP_RECV_FC, &flow_control, sizeof flow_control); !r) return r;

  can_isotp_ll_options link{};
  link.mtu = kLinkMtu;
  link.tx_dl = kTxDataLength;
  link.tx_flags = 0;
  if (auto r = set_option(fd, CAN_ISOTP_LL_OPTS, &link, sizeof link); !r) return r;

  sockaddr_can address{};
  address.can_family = AF_CAN;
  address.can_ifindex = static_cast<int>(if_index);
  // Frames with rx_id are reassembled into received messages and sent messages go out with tx_id,
  // so two peers use the same pair swapped.
  address.can_addr.tp.rx_id = rx_id;
  address.can_addr.tp.tx_id = tx_id;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    return std::unexpected(Error::io(last_errno_or(EIO)));
  }
  return {};
}

}  // namespace

std::expected<IsoTpSocket, Error> IsoTpSocket::open(std::string_view interface_name, std::uint16_t rx_id,
                                                    std::uint16_t tx_id) {
  // A name with a NUL inside cannot be handed to the system as it stands.
  if (interface_name.find('\0') != std::string_view::npos) return std::unexpected(Error::lookup(EINVAL));
  const std::string name(interface_name);
  // Cleared so that a failure which sets no errno falls back to ENODEV rather than to a stale
  // value.
  errno = 0;
  const unsigned int if_index = ::if_nametoindex(name.c_str());
  if (if_index == 0) return std::unexpected(Error::lookup(last_errno_or(ENODEV)));

  errno = 0;
  const int fd = ::socket(AF_CAN, SOCK_DGRAM | SOCK_CLOEXEC, CAN_ISOTP);
  if (fd < 0) return std::unexpected(Error::io(last_errno_or(EIO)));
  // Wrapped before configuration so that every early return below closes the descriptor through
  // the destructor.
  IsoTpSocket socket(fd);
  if (auto configured = configure_and_bind(fd, if_index, rx_id, tx_id); !configured) {
    return std::unexpected(configured.error());  // `socket` closes the descriptor
  }
  return socket;
}

IsoTpSocket::IsoTpSocket(IsoTpSocket&& other) noexcept : fd_(other.release()) {}

IsoTpSocket& IsoTpSocket::operator=(IsoTpSocket&& other) noexcept {
  // Without the self check, a self-move would close the descriptor and then take the closed number
  // back.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

IsoTpSocket::~IsoTpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

int IsoTpSocket::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

std::expected<void, Error> IsoTpSocket::set_nonblocking(bool nonblocking) {
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0) return std::unexpected(Error::io(last_errno_or(EBADF)));
  const int wanted = nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(fd_, F_SETFL, wanted) < 0) return std::unexpected(Error::io(last_errno_or(EBADF)));
  return {};
}

std::expected<IsoTpSocketA, Error> IsoTpSocketA::open(boost::asio::io_context& io, std::string_view interface_name,
                                                      std::uint16_t rx_id, std::uint16_t tx_id) {
  auto socket = IsoTpSocket::open(interface_name, rx_id, tx_id);
  if (!socket) return std::unexpected(socket.error());
  // The descriptor must be non-blocking before registration; until release() hands it to adopt,
  // `socket` still owns it and closes it on any failure.
  if (auto r = socket->set_nonblocking(true); !r) return std::unexpected(r.error());
  auto endpoint = adopt(io, socket->release());
  if (!endpoint) return std::unexpected(endpoint.error());
  return IsoTpSocketA(std::move(*endpoint));
}

std::expected<IsoTpSocketA, Error> IsoTpSocketA::try_clone() const {
  auto endpoint = MessageEndpoint::try_clone();
  if (!endpoint) return std::unexpected(endpoint.error());
  return IsoTpSocketA(std::move(*endpoint));
}

// Probes by creating and closing an ISO-TP socket; any failure, whatever its errno, counts as
// unavailable.
bool can_sockets_available() {
  const int fd = ::socket(AF_CAN, SOCK_DGRAM | SOCK_CLOEXEC, CAN_ISOTP);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace can_isotp_socket
