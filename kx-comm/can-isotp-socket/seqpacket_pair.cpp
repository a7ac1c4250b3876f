/*
 * Creates a connected AF_UNIX sequenced-packet socket pair and registers each end as an endpoint
 * on the given runtime.
 */
#include "kx-comm/can-isotp-socket/seqpacket_pair.h"
#include "kx-comm/can-isotp-socket/last_errno.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/io_context.hpp>

namespace can_isotp_socket {

std::expected<std::pair<SeqPacketEndpoint, SeqPacketEndpoint>, Error> SeqPacketEndpoint::make_pair(
    boost::asio::io_context& io) {
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) < 0) {
    return std::unexpected(Error::io(last_errno_or(EIO)));
  }
  auto first = adopt(io, fds[0]);
  // The second descriptor has not been adopted yet, so it is closed here before the error returns.
  if (!first) {
    ::close(fds[1]);
    return std::unexpected(first.error());
  }
  auto second = adopt(io, fds[1]);
  if (!second) return std::unexpected(second.error());
  return std::pair{SeqPacketEndpoint(std::move(*first)), SeqPacketEndpoint(std::move(*second))};
}

}  // namespace can_isotp_socket
