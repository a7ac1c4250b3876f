/*
 * Turns database errors into text and sorts them by SQLite's result code. The constructors for the
 * layer's own errors carry code 0, so neither predicate matches them.
 */
#include "kx-core/kx-db/error.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "kx-core/common/types/debug_text.h"

namespace kx_db {

namespace {

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Connection: return "Connection";
    case ErrorKind::Execution: return "Execution";
    case ErrorKind::Query: return "Query";
    case ErrorKind::RecordNotFound: return "RecordNotFound";
    case ErrorKind::Custom: return "Custom";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "Custom";
}

}  // namespace

std::string to_string(const Error& error) { return fmt::format("{} Error: {}", kind_name(error.kind), error.message); }

std::string debug_string(const Error& error) {
  return fmt::format("{}({})", kind_name(error.kind), common::types::quoted(error.message));
}

// Extended codes keep the primary code in the low byte: SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067
// & 0xff = 19, which is SQLITE_CONSTRAINT.
bool is_constraint_violation(const Error& error) { return (error.code & 0xff) == SQLITE_CONSTRAINT; }

bool is_busy(const Error& error) {
  const int primary = error.code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

Error custom_error(std::string message) { return Error{ErrorKind::Custom, std::move(message), 0}; }

Error record_not_found(std::string message) { return Error{ErrorKind::RecordNotFound, std::move(message), 0}; }

Error decode_error(std::string_view column, std::string_view reason) {
  return Error{ErrorKind::Query, fmt::format("error occurred while decoding {}: {}", column, reason), 0};
}

}  // namespace kx_db
