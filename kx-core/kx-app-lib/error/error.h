#pragma once
// The application error: what every fallible operation of the application state, the request
// handlers, the data access functions and the HTTP handlers returns. Lower components' errors
// are wrapped unchanged, one variant each; `ResponseError` carries a code the front-end knows.
//
// Components that do not exist yet (multipart forms, the cookie session, the web framework, the
// number-base conversion, CSV, ZIP) are held as their error text until they do.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/core.h>

#include "kx-core/common/error/error.h"
#include "kx-core/kx-db/error.h"
#include "kx-core/kx-events/error/error.h"
#include "kx-core/kx-json/error.h"
#include "kx-core/kx-types/container/error.h"
#include "kx-core/kx-types/error/error.h"
#include "kx-core/kx-util/password/password.h"
#include "kx-core/kx-util/unescape/unescape.h"

namespace kx_app_lib::error {

// The failures reported to the front-end by number; the texts are looked up by code + 1.
enum class ResponseCode : std::int16_t {
  Unknown = -1,
  UserNotFound = 0,
  Unauthorized = 1,
  RecordNotFound = 2,
  RecordExists = 3,
  MissingRequestContent = 4,
  InvalidRequestContent = 5,
  InvalidPassword = 6,
  InvalidModel = 7,
  InvalidAccountToken = 8,
  ErrorSaving = 9,
  DatabaseError = 10,
  UserAccountLocked = 11,
  RecipeIsActive = 12,
  ErrorUpdatingSimParams = 13,
  DeviceAdditionError = 14,
  ContainerAdditionError = 15,
  UserSessionNotFound = 16,
  RecipeCompilationError = 17,
  PasswordResetTokenExpired = 18,
  RegistrationTokenExpired = 19,
  InvalidRegistrationToken = 20,
  UsernameAlreadyExists = 21,
  PasswordExpired = 22,
};

// "unknown", "user not found", …, "password expired".
std::string_view text(ResponseCode code);
// "Unknown", "UserNotFound", …
std::string_view debug_name(ResponseCode code);
// The code as the front-end receives it: an unsigned 16-bit number (Unknown is 65535).
std::uint16_t wire_code(ResponseCode code);

// Errors of components held as their text.
struct Multipart {
  std::string text;
  friend bool operator==(const Multipart&, const Multipart&) = default;
};
struct SessionGetError {
  std::string text;
  friend bool operator==(const SessionGetError&, const SessionGetError&) = default;
};
struct SessionInsertError {
  std::string text;
  friend bool operator==(const SessionInsertError&, const SessionInsertError&) = default;
};
struct Web {
  std::string text;
  friend bool operator==(const Web&, const Web&) = default;
};
// A general error of another component (a background job that could not be created, say).
struct Other {
  std::string text;
  friend bool operator==(const Other&, const Other&) = default;
};
struct Csv {
  std::string text;
  friend bool operator==(const Csv&, const Csv&) = default;
};
// The SQL driver's own error, where it is met outside the database layer.
struct Database {
  std::string text;
  friend bool operator==(const Database&, const Database&) = default;
};
struct Generic {
  std::string text;
  friend bool operator==(const Generic&, const Generic&) = default;
};
struct Radix {
  std::string text;
  friend bool operator==(const Radix&, const Radix&) = default;
};
struct ZipError {
  std::string text;
  friend bool operator==(const ZipError&, const ZipError&) = default;
};
// An operating-system input/output error.
struct StdIO {
  std::error_code code;
  friend bool operator==(const StdIO&, const StdIO&) = default;
};

class Error {
 public:
  // Alternatives in declaration order: Multipart, SessionGetError, SessionInsertError, Web,
  // Other, KxContainers, KxEvents, KxTypes, Common, Csv, Database, Generic, Json,
  // PasswordHasher, Radix, ResponseError, Orm, StdIO, Unescape, ZipError.
  using Value = std::variant<Multipart, SessionGetError, SessionInsertError, Web, Other,
                             kx_types::container::error::Error, kx_events::error::Error, kx_types::error::Error,
                             common::error::Error, Csv, Database, Generic, kx_json::Error,
                             kx_util::password::PasswordHashError, Radix, ResponseCode, kx_db::Error, StdIO,
                             kx_util::unescape::UnescapeError, ZipError>;

  // Every component error converts; each goes to its own variant.
  template <class E>
    requires std::is_constructible_v<Value, E&&>
  Error(E&& error) : value_(std::forward<E>(error)) {}  // NOLINT: wrapping is the point

  // Copying, moving and destroying are compiled once, in error.cpp, not in every translation unit
  // that handles a Result.
  Error(const Error&);
  Error(Error&&) noexcept;
  Error& operator=(const Error&);
  Error& operator=(Error&&) noexcept;
  ~Error();

  const Value& value() const { return value_; }
  // The variant's name: "Orm", "ResponseError", …
  std::string_view variant_name() const;

 private:
  Value value_;
};

template <class T>
using Result = std::expected<T, Error>;

// The error's text for logs and for callers that show it: "Generic: \"text\"",
// "PasswordHasher: BadHash", a response code as its unsigned 16-bit number, and the wrapped
// error's own text for every other variant.
std::string to_string(const Error& error);

// The variant name with the wrapped value's debug text in parentheses: Orm(Query("…")),
// ResponseError(UserNotFound), Generic("a \"quoted\" text").
std::string debug_string(const Error& error);

// What an HTTP handler's error is answered with; the web layer writes it.
struct HttpResponse {
  unsigned status = 500;
  std::string content_type;
  std::string body;
};

// ResponseError: 200 with {"error":{"code":<u16>,"message":"<text>"},"status":"error"}. Any
// other error: 500 with {"message":"<Variant>(internal error)","status":"error"}; the full debug
// text, which may hold SQL and paths, goes only to the log.
HttpResponse error_response(const Error& error);

}  // namespace kx_app_lib::error

template <>
struct fmt::formatter<kx_app_lib::error::Error> : fmt::formatter<std::string_view> {
  auto format(const kx_app_lib::error::Error& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(kx_app_lib::error::to_string(error), ctx);
  }
};
