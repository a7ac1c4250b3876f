/*
 * Describes the "setup" table. kColumns holds its eight columns in table order, Column indexes
 * them, and Entity adds the relation to the owning user. Model carries a whole row, with the setup
 * and layout-editor data as JSON. ModelSmall carries the six columns a list needs, without either
 * JSON column. Each record's Binding maps Columns to its members and is checked by check_binding
 * when compiled.
 */
#pragma once
// Table "setup": stored lab setups with their layout-editor data.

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

namespace kx_entity::setup {

// This must follow kColumns, because name() uses the enumerator's value as the index; for example,
// SandboxData (3) gives "sandbox_data".
enum class Column : std::uint8_t {
  Id,
  Name,
  Setup,
  SandboxData,
  Description,
  Timestamp,
  Public,
  UserId,
};

inline constexpr std::array<ColumnDef, 8> kColumns{{
    kIdColumn,
    {"name", ColumnKind::Text},
    {"setup", ColumnKind::Json},
    {"sandbox_data", ColumnKind::Json},
    {"description", ColumnKind::Text},
    {"timestamp", ColumnKind::Time},
    {"public", ColumnKind::Flag},
    {"user_id", ColumnKind::Integer},
}};
inline constexpr auto kColumnOrder = column_order<Column, kColumns.size()>();
inline constexpr TableDef Entity{"setup", kColumns, belongs_to_user("setup")};
constexpr std::string_view name(Column column) { return kColumns[static_cast<std::size_t>(column)].name; }

struct Model {
  std::int32_t id = 0;
  std::optional<std::string> name;
  // Both JSON documents are held as parsed values, and an absent one stands for NULL.
  std::optional<nlohmann::json> setup;
  std::optional<nlohmann::json> sandbox_data;
  std::optional<std::string> description;
  std::optional<Time> timestamp;
  // "public" in the table and in JSON, a keyword in C++.
  std::optional<bool> is_public;
  std::optional<std::int32_t> user_id;

  friend bool operator==(const Model&, const Model&) = default;
};

}  // namespace kx_entity::setup

template <>
struct kx_entity::Binding<kx_entity::setup::Model> {
  using M = kx_entity::setup::Model;
  using Column = kx_entity::setup::Column;
  static constexpr const TableDef& table = kx_entity::setup::Entity;
  static constexpr auto fields = std::tuple{
      field(Column::Id, &M::id),
      field(Column::Name, &M::name),
      field(Column::Setup, &M::setup),
      field(Column::SandboxData, &M::sandbox_data),
      field(Column::Description, &M::description),
      field(Column::Timestamp, &M::timestamp),
      field(Column::Public, &M::is_public),
      field(Column::UserId, &M::user_id),
  };
};
static_assert(kx_entity::check_binding<kx_entity::setup::Model>());

namespace kx_entity::setup {

using ActiveModel = kx_entity::ActiveModel<Model>;

// The list record of setups, and of recipes, whose table has the same six columns. `public` is
// required here: a row whose "public" is NULL cannot be listed.
struct ModelSmall {
  std::int32_t id = 0;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<Time> timestamp;
  // This is a plain bool, where Model has std::optional<bool>, so a default-made list record reads
  // as not public.
  bool is_public = false;
  std::optional<std::int32_t> user_id;

  friend bool operator==(const ModelSmall&, const ModelSmall&) = default;
};

}  // namespace kx_entity::setup

template <>
struct kx_entity::Binding<kx_entity::setup::ModelSmall> {
  using M = kx_entity::setup::ModelSmall;
  using Column = kx_entity::setup::Column;
  static constexpr const TableDef& table = kx_entity::setup::Entity;
  // There are no Setup or SandboxData entries, so reading a list record does not fill either JSON
  // column.
  static constexpr auto fields = std::tuple{
      field(Column::Id, &M::id),
      field(Column::Name, &M::name),
      field(Column::Description, &M::description),
      field(Column::Timestamp, &M::timestamp),
      field(Column::Public, &M::is_public),
      field(Column::UserId, &M::user_id),
  };
};
static_assert(kx_entity::check_binding<kx_entity::setup::ModelSmall>());
