/*
 * Decodes one column of the current result row into a field's base type, giving a value, an empty
 * optional for NULL, or a reason string when the stored type or range does not fit. Each decoder
 * reads the column's stored type first and accepts NULL before any type test, so NULL never
 * becomes a mismatch. The reason strings name no column; RowReader::read adds the column name
 * through decode_error. missing_column builds the Query error for a result column that a record
 * field needs but the statement lacks.
 */
#include "kx-core/kx-db/row.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kx_db {

namespace {

// Gives the phrase used after "found" in mismatch messages; the trailing return covers any value
// outside the listed enumerators.
std::string_view stored_type_name(StoredType type) {
  switch (type) {
    case StoredType::Integer: return "an integer";
    case StoredType::Float: return "a real number";
    case StoredType::Text: return "text";
    case StoredType::Blob: return "a blob";
    case StoredType::Null: return "NULL";
  }
  return "a value";
}

// Example: decode_integer on a Text column gives "mismatched types; expected an integer, found
// text".
std::string mismatch(std::string_view expected, StoredType found) {
  return fmt::format("mismatched types; expected {}, found {}", expected, stored_type_name(found));
}

}  // namespace

// Result code 0 here, as no SQLite result code belongs to a failed name lookup.
Error missing_column(std::string_view column) {
  return Error{ErrorKind::Query, fmt::format("no column found for name: {}", column), 0};
}

// min and max bound the accepted range inclusively and come from the target type's limits.
// Example: for a std::uint8_t field, min 0 and max 255, a stored 300 fails with "300 is not in 0
// to 255".
Decoded<std::int64_t> decode_integer(const Statement& statement, int index, std::int64_t min, std::int64_t max) {
  const StoredType type = statement.column_type(index);
  if (type == StoredType::Null) return std::optional<std::int64_t>{};
  if (type != StoredType::Integer) return std::unexpected(mismatch("an integer", type));
  const std::int64_t value = statement.column_int64(index);
  // The range is checked on the full 64-bit value, before decode narrows it with static_cast.
  if (value < min || value > max) {
    return std::unexpected(fmt::format("out of range integral type conversion attempted: {} is not in {} to {}", value,
                                       min, max));
  }
  return std::optional<std::int64_t>{value};
}

Decoded<std::string> decode_text(const Statement& statement, int index) {
  const StoredType type = statement.column_type(index);
  if (type == StoredType::Null) return std::optional<std::string>{};
  if (type != StoredType::Text) return std::unexpected(mismatch("text", type));
  return std::optional<std::string>{std::string(statement.column_text(index))};
}

Decoded<bool> decode_flag(const Statement& statement, int index) {
  const StoredType type = statement.column_type(index);
  if (type == StoredType::Null) return std::optional<bool>{};
  // Only integer columns are flags: any nonzero integer such as 2 or -1 reads as true, while text
  // "1" is a mismatch.
  if (type != StoredType::Integer) return std::unexpected(mismatch("an integer flag", type));
  return std::optional<bool>{statement.column_int64(index) != 0};
}

Decoded<kx_entity::Time> decode_time(const Statement& statement, int index) {
  const StoredType type = statement.column_type(index);
  if (type == StoredType::Null) return std::optional<kx_entity::Time>{};
  // Date-times are stored as text, so a non-text column is a mismatch before any parsing.
  if (type != StoredType::Text) return std::unexpected(mismatch("a date-time text", type));
  auto time = kx_entity::parse_stored_time(statement.column_text(index));
  if (!time) return std::unexpected(fmt::format("invalid date-time: {}", time.error()));
  return std::optional<kx_entity::Time>{*time};
}

Decoded<nlohmann::json> decode_json(const Statement& statement, int index) {
  const StoredType type = statement.column_type(index);
  if (type == StoredType::Null) return std::optional<nlohmann::json>{};
  if (type != StoredType::Text) return std::unexpected(mismatch("JSON text", type));
  const std::string_view text = statement.column_text(index);
  // With exceptions off and no callback, malformed text yields a discarded value instead of
  // throwing, which the next line checks.
  auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected(std::string("invalid JSON text"));
  return std::optional<nlohmann::json>{std::move(value)};
}

}  // namespace kx_db
