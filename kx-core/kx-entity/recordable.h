#pragma once
// Table "recordable": created and indexed at every start and emptied by the background worker;
// recordables live in memory, so it has no row record. `timestamp` is a number here.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "kx-core/kx-entity/column.h"

namespace kx_entity::recordable {

enum class Column : std::uint8_t {
  Id,
  DeviceId,
  UserId,
  Name,
  Timestamp,
  Value,
};

inline constexpr std::array<ColumnDef, 6> kColumns{{
    kIdColumn,
    {"device_id", ColumnKind::Byte},
    {"user_id", ColumnKind::Integer},
    {"name", ColumnKind::Text},
    {"timestamp", ColumnKind::Long},
    {"value", ColumnKind::Json},
}};
inline constexpr auto kColumnOrder = column_order<Column, kColumns.size()>();
inline constexpr TableDef Entity{"recordable", kColumns, belongs_to_user("recordable")};
constexpr std::string_view name(Column column) { return kColumns[static_cast<std::size_t>(column)].name; }

// The four indexes on the table, in creation order; none unique, none with a sort direction.
struct IndexDef {
  std::string_view name;
  Column column;
};
inline constexpr std::array<IndexDef, 4> kIndexes{{
    {"idx-recordable-device_id", Column::DeviceId},
    {"idx-recordable-user_id", Column::UserId},
    {"idx-recordable-name", Column::Name},
    {"idx-recordable-timestamp", Column::Timestamp},
}};

// One entry of the in-memory recordable buffers; never stored in the table. `dk` is the device
// id of a device value and absent on a user value; `t` is the time stamp as its writer gives it.
struct ModelSmallNamed {
  std::optional<std::uint8_t> dk;
  std::optional<std::string> n;
  std::optional<std::int64_t> t;
  std::optional<nlohmann::json> v;

  friend bool operator==(const ModelSmallNamed&, const ModelSmallNamed&) = default;
};

}  // namespace kx_entity::recordable
