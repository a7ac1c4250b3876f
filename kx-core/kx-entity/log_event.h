/*
 * Describes the "log_event" audit table. kColumns gives its six columns in table order, Column
 * indexes them, and Entity adds the relation to the owning user. Model holds one row, with kind as
 * an 8-bit value to match the Byte column. The Binding ties each Column to a Model member for use
 * through ActiveModel.
 */
#pragma once
// Table "log_event": the audit log.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "kx-core/kx-entity/active_model.h"
#include "kx-core/kx-entity/binding.h"
#include "kx-core/kx-entity/column.h"

namespace kx_entity::log_event {

// Keep this in step with kColumns, because name() reads kColumns at the enumerator's value; for
// example, Detail (3) gives "detail".
enum class Column : std::uint8_t {
  Id,
  Kind,
  Event,
  Detail,
  Timestamp,
  UserId,
};

inline constexpr std::array<ColumnDef, 6> kColumns{{
    kIdColumn,
    {"kind", ColumnKind::Byte},
    {"event", ColumnKind::Text},
    {"detail", ColumnKind::Text},
    {"timestamp", ColumnKind::Time},
    {"user_id", ColumnKind::Integer},
}};
inline constexpr auto kColumnOrder = column_order<Column, kColumns.size()>();
inline constexpr TableDef Entity{"log_event", kColumns, belongs_to_user("log_event")};
constexpr std::string_view name(Column column) { return kColumns[static_cast<std::size_t>(column)].name; }

struct Model {
  std::int32_t id = 0;
  // This is a Byte column, so the member holds only 0 to 255.
  std::optional<std::uint8_t> kind;
  std::optional<std::string> event;
  std::optional<std::string> detail;
  std::optional<Time> timestamp;
  std::optional<std::int32_t> user_id;

  friend bool operator==(const Model&, const Model&) = default;
};

}  // namespace kx_entity::log_event

template <>
struct kx_entity::Binding<kx_entity::log_event::Model> {
  using M = kx_entity::log_event::Model;
  using Column = kx_entity::log_event::Column;
  static constexpr const TableDef& table = kx_entity::log_event::Entity;
  // Every one of the six columns is bound here, in table order.
  static constexpr auto fields = std::tuple{
      field(Column::Id, &M::id),
      field(Column::Kind, &M::kind),
      field(Column::Event, &M::event),
      field(Column::Detail, &M::detail),
      field(Column::Timestamp, &M::timestamp),
      field(Column::UserId, &M::user_id),
  };
};
static_assert(kx_entity::check_binding<kx_entity::log_event::Model>());

namespace kx_entity::log_event {
using ActiveModel = kx_entity::ActiveModel<Model>;
}  // namespace kx_entity::log_event
