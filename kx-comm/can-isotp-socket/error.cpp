/*
 * Formats an Error as its kind name followed by the system's message for its code.
 */
#include "kx-comm/can-isotp-socket/error.h"

namespace can_isotp_socket {

std::string to_string(const Error& error) {
  return std::string(error.kind == Error::Kind::Lookup ? "Lookup: " : "Io: ") + error.source.message();
}

}  // namespace can_isotp_socket
