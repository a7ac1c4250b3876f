#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/core.h>

namespace common::device::error {

struct AdditionError {
  friend bool operator==(const AdditionError&, const AdditionError&) = default;
};
struct InvalidType {
  friend bool operator==(const InvalidType&, const InvalidType&) = default;
};
struct InvalidIndex {
  std::size_t index = 0;
  friend bool operator==(const InvalidIndex&, const InvalidIndex&) = default;
};
struct InvalidConfig {
  friend bool operator==(const InvalidConfig&, const InvalidConfig&) = default;
};
struct InvalidVirtualDeviceId {
  std::uint8_t id = 0;
  friend bool operator==(const InvalidVirtualDeviceId&, const InvalidVirtualDeviceId&) = default;
};

// The errors of the device layer. The display text is shown to users; the debug text keeps
// every payload for logs.
struct Error {
  std::variant<AdditionError, InvalidType, InvalidIndex, InvalidConfig, InvalidVirtualDeviceId> value;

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

std::string to_string(const Error& error);
std::string debug_string(const Error& error);

}  // namespace common::device::error

template <>
struct fmt::formatter<common::device::error::Error> : fmt::formatter<std::string_view> {
  auto format(const common::device::error::Error& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(common::device::error::to_string(error), ctx);
  }
};
