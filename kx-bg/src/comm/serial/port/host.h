#pragma once

// The host's serial ports: listing them and opening one. Both are handed to the serial manager
// as plain functions, so that tests list pseudo-terminals instead of USB devices and open them.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "kx-bg/src/comm/serial/port/port_info.h"
#include "kx-core/kx-util/fd/unique_fd.h"

namespace kx_bg::comm::serial::port {

struct ListError {
  std::string text;
};

struct OpenError {
  std::error_code code;
};

// "Device or resource busy (os error 16)". The description alone (`code.message()`) tells a port
// held by another user from a real failure.
std::string debug_string(const OpenError& error);

using PortLister = std::function<std::expected<std::vector<PortInfo>, ListError>()>;
// Opens the port at the baud rate, 8N1, raw, no flow control, exclusively, for non-blocking I/O.
using PortOpener = std::function<std::expected<kx_util::fd::UniqueFd, OpenError>(const std::string& port_name,
                                                                                 std::uint32_t baud_rate)>;

// The ports the kernel knows, with their USB descriptions.
std::expected<std::vector<PortInfo>, ListError> list_host_ports();

// Opens a serial device of the host. A baud rate the port refuses is an error (EINVAL).
std::expected<kx_util::fd::UniqueFd, OpenError> open_host_port(const std::string& port_name, std::uint32_t baud_rate);

// Puts an open terminal into raw 8N1 mode without flow control at `baud_rate`, non-blocking;
// also what the host opener does after opening.
std::expected<void, OpenError> configure_raw(int fd, std::uint32_t baud_rate);

}  // namespace kx_bg::comm::serial::port
