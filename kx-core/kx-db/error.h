#pragma once
// The error of the database layer. SQLite's exceptions and result codes are caught where the
// layer calls into SQLite and become one of these; nothing of SQLite's own types leaves it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace kx_db {

enum class ErrorKind : std::uint8_t {
  Connection,      // the database could not be opened, or no connection was free in time
  Execution,       // a statement that changes the database failed
  Query,           // a read failed, or a result row could not be decoded into its record
  RecordNotFound,  // a row that had to be there was not
  Custom,          // the layer's own refusal, with its text
};

struct Error {
  ErrorKind kind = ErrorKind::Custom;
  std::string message;
  // SQLite's extended result code behind the failure; 0 when SQLite reported none.
  int code = 0;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// "Connection Error: …", "Execution Error: …", "Query Error: …", "RecordNotFound Error: …",
// "Custom Error: …".
std::string to_string(const Error& error);
// The kind's name with the message in debug form: Query("error occurred while decoding id: Null").
std::string debug_string(const Error& error);

// A refused constraint: primary key, unique, foreign key, NOT NULL or check.
bool is_constraint_violation(const Error& error);
// The database was locked by another connection for longer than the busy time-out.
bool is_busy(const Error& error);

Error custom_error(std::string message);
Error record_not_found(std::string message);
// "error occurred while decoding <column>: <reason>"
Error decode_error(std::string_view column, std::string_view reason);

}  // namespace kx_db

template <>
struct fmt::formatter<kx_db::Error> : fmt::formatter<std::string_view> {
  auto format(const kx_db::Error& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(kx_db::to_string(error), ctx);
  }
};
