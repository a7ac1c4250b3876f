#pragma once
// Table "pid": created at every start; no part of the hub reads or writes its rows, so it has
// no row record.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "kx-core/kx-entity/column.h"

namespace kx_entity::pid {

enum class Column : std::uint8_t {
  Id,
  Name,
  Pid,
  Description,
  Timestamp,
  Public,
  UserId,
};

inline constexpr std::array<ColumnDef, 7> kColumns{{
    kIdColumn,
    {"name", ColumnKind::Text},
    {"pid", ColumnKind::Json},
    {"description", ColumnKind::Text},
    {"timestamp", ColumnKind::Time},
    {"public", ColumnKind::Flag},
    {"user_id", ColumnKind::Integer},
}};
inline constexpr auto kColumnOrder = column_order<Column, kColumns.size()>();
inline constexpr TableDef Entity{"pid", kColumns, belongs_to_user("pid")};
constexpr std::string_view name(Column column) { return kColumns[static_cast<std::size_t>(column)].name; }

}  // namespace kx_entity::pid
