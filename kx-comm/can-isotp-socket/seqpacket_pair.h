#pragma once

// Two connected message endpoints over a local sequenced-packet socket pair, which keeps message
// boundaries as ISO-TP does: a stand-in for a CAN device in tests of the code above the socket.

#include <expected>
#include <utility>

#include "kx-comm/can-isotp-socket/endpoint.h"

namespace can_isotp_socket {

class SeqPacketEndpoint : public MessageEndpoint {
 public:
  static std::expected<std::pair<SeqPacketEndpoint, SeqPacketEndpoint>, Error> make_pair(boost::asio::io_context& io);

 private:
  explicit SeqPacketEndpoint(MessageEndpoint endpoint) : MessageEndpoint(std::move(endpoint)) {}
};

}  // namespace can_isotp_socket
