#pragma once

#include <string>
#include <type_traits>
#include <utility>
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

  template <class E>
    requires std::is_constructible_v<decltype(value), E&&>
  Error(E&& error) : value(std::forward<E>(error)) {}  // NOLINT: every alternative converts

  // Copying, moving, destroying and comparing the variant are compiled once, in the source
  // file: every translation unit that handles a result would otherwise generate them again.
  Error();
  Error(const Error&);
  Error(Error&&) noexcept;
  Error& operator=(const Error&);
  Error& operator=(Error&&) noexcept;
  ~Error();
  friend bool operator==(const Error&, const Error&);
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
