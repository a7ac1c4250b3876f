/*
 * Turns a CAN start error into its debug text, naming its kind and the socket error or filter that
 * it carries.
 */
#include "kx-bg/src/comm/can/error.h"

namespace kx_bg::comm::can::error {

// Each kind prints only its own field: the socket error for `CanSocket` and `SocketCanIsoTp`, the
// filter for `CanFilter` and `CanFilterSet`.
std::string debug_string(const Error& error) {
  switch (error.kind) {
    case Error::Kind::CanSocket:
      return "CanSocket(" + can_isotp_socket::to_string(error.socket) + ")";
    case Error::Kind::CanFilter:
      return "CanFilter(" + can_isotp_socket::to_string(error.filter) + ")";
    case Error::Kind::CanFilterSet:
      return "CanFilterSet(" + can_isotp_socket::to_string(error.filter) + ")";
    case Error::Kind::SocketCanIsoTp:
      return "SocketCanIsoTp(" + can_isotp_socket::to_string(error.socket) + ")";
  }
  // Reached only for a value outside the four listed kinds.
  return "Unknown";
}

}  // namespace kx_bg::comm::can::error
