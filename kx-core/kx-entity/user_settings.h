/*
 * Describes the user_settings table with the same pieces as the other tables: a Column enum,
 * kColumns metadata, a Model and a Binding checked at compile time. It holds only the id and the
 * user_id that ties the row to a user.
 */
#pragma once
// Table "user_settings": one row per user; it holds no settings columns yet.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "kx-core/kx-entity/active_model.h"
#include "kx-core/kx-entity/binding.h"
#include "kx-core/kx-entity/column.h"

namespace kx_entity::user_settings {

enum class Column : std::uint8_t {
  Id,
  UserId,
};

// Two columns: the shared id and a nullable user_id stored as an Integer.
inline constexpr std::array<ColumnDef, 2> kColumns{{
    kIdColumn,
    {"user_id", ColumnKind::Integer},
}};
inline constexpr auto kColumnOrder = column_order<Column, kColumns.size()>();
// Linked to user through belongs_to_user, since the table has a user_id column.
inline constexpr TableDef Entity{"user_settings", kColumns, belongs_to_user("user_settings")};
constexpr std::string_view name(Column column) { return kColumns[static_cast<std::size_t>(column)].name; }

struct Model {
  std::int32_t id = 0;
  std::optional<std::int32_t> user_id;

  friend bool operator==(const Model&, const Model&) = default;
};

}  // namespace kx_entity::user_settings

template <>
struct kx_entity::Binding<kx_entity::user_settings::Model> {
  using M = kx_entity::user_settings::Model;
  using Column = kx_entity::user_settings::Column;
  static constexpr const TableDef& table = kx_entity::user_settings::Entity;
  static constexpr auto fields = std::tuple{
      field(Column::Id, &M::id),
      field(Column::UserId, &M::user_id),
  };
};
static_assert(kx_entity::check_binding<kx_entity::user_settings::Model>());

namespace kx_entity::user_settings {
using ActiveModel = kx_entity::ActiveModel<Model>;
}  // namespace kx_entity::user_settings
