/*
 * Describes the "layout" table for the entity layer. kColumns lists its seven columns in table
 * order, Column names them by position, and Entity bundles both with the relation to the owning
 * user. Two row records are bound to the table. Model covers every column, while ModelSmall leaves
 * out the layout JSON. Each Binding pairs a Column with a member, and the static_assert after it
 * stops the build if check_binding does not accept that mapping.
 */
#pragma once
// Table "layout": stored layouts.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "kx-core/kx-entity/active_model.h"
#include "kx-core/kx-entity/binding.h"
#include "kx-core/kx-entity/column.h"

namespace kx_entity::layout {

// The enumerator order must match kColumns, because name() indexes the array with the enumerator's
// value; for example, Layout (2) gives kColumns[2], "layout".
enum class Column : std::uint8_t {
  Id,
  Name,
  Layout,
  Description,
  Timestamp,
  Public,
  UserId,
};

// Columns are in the order the table is created with; keep this list aligned with Column when
// adding or moving one.
inline constexpr std::array<ColumnDef, 7> kColumns{{
    kIdColumn,
    {"name", ColumnKind::Text},
    {"layout", ColumnKind::Json},
    {"description", ColumnKind::Text},
    {"timestamp", ColumnKind::Time},
    {"public", ColumnKind::Flag},
    {"user_id", ColumnKind::Integer},
}};
inline constexpr auto kColumnOrder = column_order<Column, kColumns.size()>();
inline constexpr TableDef Entity{"layout", kColumns, belongs_to_user("layout")};
constexpr std::string_view name(Column column) { return kColumns[static_cast<std::size_t>(column)].name; }

struct Model {
  // id defaults to 0, and every other member is optional, an absent value standing for a NULL in
  // the row.
  std::int32_t id = 0;
  std::optional<std::string> name;
  std::optional<nlohmann::json> layout;
  std::optional<std::string> description;
  std::optional<Time> timestamp;
  // "public" in the table and in JSON, a keyword in C++.
  std::optional<bool> is_public;
  std::optional<std::int32_t> user_id;

  friend bool operator==(const Model&, const Model&) = default;
};

}  // namespace kx_entity::layout

template <>
struct kx_entity::Binding<kx_entity::layout::Model> {
  using M = kx_entity::layout::Model;
  using Column = kx_entity::layout::Column;
  static constexpr const TableDef& table = kx_entity::layout::Entity;
  // One field per Column, in table order, so every column of the table has a member of Model.
  static constexpr auto fields = std::tuple{
      field(Column::Id, &M::id),
      field(Column::Name, &M::name),
      field(Column::Layout, &M::layout),
      field(Column::Description, &M::description),
      field(Column::Timestamp, &M::timestamp),
      field(Column::Public, &M::is_public),
      field(Column::UserId, &M::user_id),
  };
};
static_assert(kx_entity::check_binding<kx_entity::layout::Model>());

namespace kx_entity::layout {

using ActiveModel = kx_entity::ActiveModel<Model>;

// The list record of layouts: the row without the layout itself.
struct ModelSmall {
  // The same members as Model without layout, so defaulted equality compares only the six listed
  // columns.
  std::int32_t id = 0;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<Time> timestamp;
  std::optional<bool> is_public;
  std::optional<std::int32_t> user_id;

  friend bool operator==(const ModelSmall&, const ModelSmall&) = default;
};

}  // namespace kx_entity::layout

template <>
struct kx_entity::Binding<kx_entity::layout::ModelSmall> {
  using M = kx_entity::layout::ModelSmall;
  using Column = kx_entity::layout::Column;
  static constexpr const TableDef& table = kx_entity::layout::Entity;
  // There is no Layout entry, so the layout column has no member to fill when a row is read
  // through this binding.
  static constexpr auto fields = std::tuple{
      field(Column::Id, &M::id),
      field(Column::Name, &M::name),
      field(Column::Description, &M::description),
      field(Column::Timestamp, &M::timestamp),
      field(Column::Public, &M::is_public),
      field(Column::UserId, &M::user_id),
  };
};
static_assert(kx_entity::check_binding<kx_entity::layout::ModelSmall>());
