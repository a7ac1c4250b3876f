#pragma once
// How a table is described: its columns in order, each with its kind and nullability, and its
// relation to the user table. The creation statements, the row readers, the change sets and the
// stored value forms all come from these descriptions, so a table is declared in one place.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kx_entity {

// A date and time in UTC to the nanosecond (the years 1678 to 2261).
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

// The kind of a column decides its declared SQLite type and the form a value is stored in.
enum class ColumnKind : std::uint8_t {
  Integer,  // signed 32-bit, "integer"
  Byte,     // unsigned 8-bit, "integer"
  Long,     // signed 64-bit, "integer"
  Text,     // "text"
  Flag,     // boolean, "integer" 1 or 0
  Time,     // "text", RFC 3339 ending "+00:00"
  Json,     // "text", compact with object keys in ascending byte order
};

// "integer" or "text".
std::string_view declared_type(ColumnKind kind);

struct ColumnDef {
  std::string_view name;
  ColumnKind kind = ColumnKind::Integer;
  bool nullable = true;
};

enum class RelationKind : std::uint8_t { BelongsTo, HasMany, HasOne };

// Only NO ACTION is ever declared; kept as a value so the statement text comes from the
// description rather than from a literal.
enum class ForeignKeyAction : std::uint8_t { NoAction };
std::string_view action_text(ForeignKeyAction action);  // "NO ACTION"

struct Relation {
  RelationKind kind = RelationKind::BelongsTo;
  std::string_view from_table;
  std::string_view from_column;
  std::string_view to_table;
  std::string_view to_column;
  ForeignKeyAction on_delete = ForeignKeyAction::NoAction;
  ForeignKeyAction on_update = ForeignKeyAction::NoAction;
  friend constexpr bool operator==(const Relation&, const Relation&) = default;
};

// The one relation eight tables have: their `user_id` column refers to `user`.`id`.
constexpr Relation belongs_to_user(std::string_view table) {
  return Relation{RelationKind::BelongsTo, table, "user_id", "user", "id"};
}

// The same relation seen from the user table.
constexpr Relation user_has(RelationKind kind, std::string_view table) {
  return Relation{kind, "user", "id", table, "user_id"};
}

struct TableDef {
  std::string_view name;
  std::span<const ColumnDef> columns;
  // The foreign key of the table, if it has one (always to the user table).
  std::optional<Relation> belongs_to;

  // The column of that name, if the table has one.
  constexpr const ColumnDef* find(std::string_view column) const {
    for (const ColumnDef& c : columns) {
      if (c.name == column) return &c;
    }
    return nullptr;
  }
};

// Every table's first column: the integer primary key, SQLite's row-id alias.
inline constexpr ColumnDef kIdColumn{"id", ColumnKind::Integer, false};
inline constexpr std::string_view kPrimaryKey = "id";

// The columns of a table's Column enumeration in declaration order.
template <class Column, std::size_t N>
constexpr std::array<Column, N> column_order() {
  std::array<Column, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<Column>(i);
  return out;
}

}  // namespace kx_entity
