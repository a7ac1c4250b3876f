#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/core.h>

#include "kx-core/common/action/error.h"
#include "kx-core/common/device/error.h"
#include "kx-core/common/error/protocol_device.h"
#include "kx-core/common/interface/error.h"
#include "kx-core/common/system/recipe_error.h"
#include "kx-core/common/system/update_error.h"
#include "kx-core/common/types/mode.h"
#include "kx-core/common/types/user.h"
#include "kx-core/kx-json/error.h"
#include "kx-core/kx-protocol/error.h"
#include "kx-rpi-hal/error.h"

namespace common::error {

struct Custom {
  std::string text;
  friend bool operator==(const Custom&, const Custom&) = default;
};

// A recipe's own failure report.
struct RecipeError {
  system::settings::recipe::error::RecipeErrorCode code = system::settings::recipe::error::RecipeErrorCode::Generic;
  std::string message;
  friend bool operator==(const RecipeError&, const RecipeError&) = default;
};

// A JSON reader or writer failure.
struct Json {
  kx_json::Error error;
  Json(kx_json::Error e) : error(std::move(e)) {}  // NOLINT: reader errors convert
  friend bool operator==(const Json& a, const Json& b) {
    return a.error.kind == b.error.kind && a.error.text() == b.error.text();
  }
};

// A failure of the peripheral layer.
struct RpiPal {
  rpi_hal::error::Error error;
  RpiPal(rpi_hal::error::Error e) : error(std::move(e)) {}  // NOLINT: peripheral errors convert
  friend bool operator==(const RpiPal& a, const RpiPal& b) {
    return rpi_hal::error::debug(a.error) == rpi_hal::error::debug(b.error);
  }
};

// An operating-system input/output failure.
struct StdIo {
  std::error_code code;
  friend bool operator==(const StdIo&, const StdIo&) = default;
};

// Failures of the TOML and ZIP libraries, kept as the library's own text (their error types do
// not outlive the call that made them).
struct TomlDe {
  std::string text;
  friend bool operator==(const TomlDe&, const TomlDe&) = default;
};
struct TomlSer {
  std::string text;
  friend bool operator==(const TomlSer&, const TomlSer&) = default;
};
struct Zip {
  std::string text;
  friend bool operator==(const Zip&, const Zip&) = default;
};

// The error of every fallible operation of the common library. Each alternative holds the
// wrapped component's error unchanged; the display texts are shown to users.
struct Error {
  std::variant<action::error::Error,                   // Action
               system::update::AppUpdateError,         // ApplicationUpdate
               Custom,                                 // Custom
               device::error::Error,                   // Device
               interface::error::Error,                // Interface
               types::user::error::Error,              // UserId
               types::mode::error::Error,              // Mode
               Json,                                   // Json
               kx_protocol::encoding::ErrorKind,       // Encoding
               kx_protocol::error::Error,              // Protocol
               protocol_device::ProtocolDeviceError,   // ProtocolDevice
               RecipeError,                            // RecipeError
               RpiPal,                                 // RpiPal
               StdIo,                                  // StdIo
               TomlDe,                                 // TomlDe
               TomlSer,                                // TomlSer
               Zip>                                    // Zip
      value;

  template <class E>
    requires std::is_constructible_v<decltype(value), E&&>
  Error(E&& error) : value(std::forward<E>(error)) {}  // NOLINT: every component error converts

  // Copying, moving, destroying and comparing the variant are compiled once, in error.cpp: every
  // translation unit that handles a Result would otherwise generate them for all alternatives.
  Error(const Error&);
  Error(Error&&) noexcept;
  Error& operator=(const Error&);
  Error& operator=(Error&&) noexcept;
  ~Error();
  friend bool operator==(const Error&, const Error&);
};

std::string to_string(const Error& error);
// The variant name with the payload's debug text in parentheses.
std::string debug_string(const Error& error);

template <class T>
using Result = std::expected<T, Error>;

// A component's result as a common result.
template <class T, class E>
Result<T> lift(std::expected<T, E> result) {
  if (result) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  }
  return std::unexpected(Error{std::move(result.error())});
}

}  // namespace common::error

template <>
struct fmt::formatter<common::error::Error> : fmt::formatter<std::string_view> {
  auto format(const common::error::Error& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(common::error::to_string(error), ctx);
  }
};
