#pragma once

// Why the CAN manager or a CAN device worker could not start. Written only in its debug form.

#include <string>

#include <fmt/format.h>

#include "kx-comm/can-isotp-socket/error.h"
#include "kx-comm/can-isotp-socket/raw_socket.h"

namespace kx_bg::comm::can::error {

struct Error {
  enum class Kind : std::uint8_t {
    CanSocket,       // a raw CAN socket could not be opened
    CanFilter,       // a filter that cannot be expressed (not produced here)
    CanFilterSet,    // a receive filter could not be set; the socket's own error is dropped
    SocketCanIsoTp,  // an ISO-TP socket could not be opened
  };
  Kind kind = Kind::CanSocket;
  can_isotp_socket::Error socket;   // CanSocket, SocketCanIsoTp
  can_isotp_socket::CanFilter filter;  // CanFilter, CanFilterSet

  static Error can_socket(can_isotp_socket::Error e) { return {Kind::CanSocket, e, {}}; }
  static Error filter_set(can_isotp_socket::CanFilter f) { return {Kind::CanFilterSet, {}, f}; }
  static Error iso_tp(can_isotp_socket::Error e) { return {Kind::SocketCanIsoTp, e, {}}; }

  friend bool operator==(const Error&, const Error&) = default;
};

// "CanSocket(Io: Address family not supported by protocol)", "CanFilterSet((0x000, 0x780))"
std::string debug_string(const Error& error);

}  // namespace kx_bg::comm::can::error
