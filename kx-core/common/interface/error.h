#pragma once

#include <string>
#include <variant>

#include <fmt/core.h>

#include "kx-core/kx-protocol/error.h"

namespace common::interface::error {

struct ProtocolError {
  kx_protocol::error::Error error;
  friend bool operator==(const ProtocolError&, const ProtocolError&) = default;
};
struct NoMessage {
  friend bool operator==(const NoMessage&, const NoMessage&) = default;
};
struct DataError {
  friend bool operator==(const DataError&, const DataError&) = default;
};
struct VirtualDeviceError {
  friend bool operator==(const VirtualDeviceError&, const VirtualDeviceError&) = default;
};

struct Error {
  std::variant<ProtocolError, NoMessage, DataError, VirtualDeviceError> value;

  friend bool operator==(const Error&, const Error&) = default;
};

// The variant name only: users see "ProtocolError" whatever the frame error inside.
std::string to_string(const Error& error);
// The variant name with the frame error, for logs.
std::string debug_string(const Error& error);

}  // namespace common::interface::error

template <>
struct fmt::formatter<common::interface::error::Error> : fmt::formatter<std::string_view> {
  auto format(const common::interface::error::Error& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(common::interface::error::to_string(error), ctx);
  }
};
