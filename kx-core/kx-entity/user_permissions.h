/*
 * Describes the user_permissions table: the Column enum, the kColumns metadata, the Model row, and
 * a Binding that ties each column to a member and is checked by check_binding at compile time. The
 * row belongs to a user through its user_id column.
 */
#pragma once
// Table "user_permissions": one row of permission flags per user.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "kx-core/kx-entity/active_model.h"
#include "kx-core/kx-entity/binding.h"
#include "kx-core/kx-entity/column.h"

namespace kx_entity::user_permissions {

// Enumerator values are indexes into kColumns, so name(Column::UserId) reads entry 7, "user_id".
// Both lists must change together.
enum class Column : std::uint8_t {
  Id,
  CanUpdateApplication,
  CanModifyHubDatetime,
  CanDeleteRecipeLogs,
  CanDownloadRecipeLogs,
  CanModifyRecipes,
  CanModifyLibraries,
  UserId,
};

// Six permission flags sit between the id and the user_id that links the row to its user.
inline constexpr std::array<ColumnDef, 8> kColumns{{
    kIdColumn,
    {"can_update_application", ColumnKind::Flag},
    {"can_modify_hub_datetime", ColumnKind::Flag},
    {"can_delete_recipe_logs", ColumnKind::Flag},
    {"can_download_recipe_logs", ColumnKind::Flag},
    {"can_modify_recipes", ColumnKind::Flag},
    {"can_modify_libraries", ColumnKind::Flag},
    {"user_id", ColumnKind::Integer},
}};
inline constexpr auto kColumnOrder = column_order<Column, kColumns.size()>();
// belongs_to_user is given this table's own name. The schema test requires that for every table
// with a user_id column.
inline constexpr TableDef Entity{"user_permissions", kColumns, belongs_to_user("user_permissions")};
constexpr std::string_view name(Column column) { return kColumns[static_cast<std::size_t>(column)].name; }

// Each flag is optional: nullopt is a NULL column, which is distinct from false.
struct Model {
  std::int32_t id = 0;
  std::optional<bool> can_update_application;
  std::optional<bool> can_modify_hub_datetime;
  std::optional<bool> can_delete_recipe_logs;
  std::optional<bool> can_download_recipe_logs;
  std::optional<bool> can_modify_recipes;
  std::optional<bool> can_modify_libraries;
  std::optional<std::int32_t> user_id;

  friend bool operator==(const Model&, const Model&) = default;
};

}  // namespace kx_entity::user_permissions

template <>
struct kx_entity::Binding<kx_entity::user_permissions::Model> {
  using M = kx_entity::user_permissions::Model;
  using Column = kx_entity::user_permissions::Column;
  static constexpr const TableDef& table = kx_entity::user_permissions::Entity;
  // The fields follow column order, from Id through UserId.
  static constexpr auto fields = std::tuple{
      field(Column::Id, &M::id),
      field(Column::CanUpdateApplication, &M::can_update_application),
      field(Column::CanModifyHubDatetime, &M::can_modify_hub_datetime),
      field(Column::CanDeleteRecipeLogs, &M::can_delete_recipe_logs),
      field(Column::CanDownloadRecipeLogs, &M::can_download_recipe_logs),
      field(Column::CanModifyRecipes, &M::can_modify_recipes),
      field(Column::CanModifyLibraries, &M::can_modify_libraries),
      field(Column::UserId, &M::user_id),
  };
};
static_assert(kx_entity::check_binding<kx_entity::user_permissions::Model>());

namespace kx_entity::user_permissions {
using ActiveModel = kx_entity::ActiveModel<Model>;
}  // namespace kx_entity::user_permissions
