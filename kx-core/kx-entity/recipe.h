/*
 * Describes the "recipe" table. It has ten columns in kColumns, indexed by Column, and Entity adds
 * the relation to the owning user. Model holds one full row: the code text and three JSON
 * documents (setup, sandbox_data and layout) along with name, description, time, flag and owner.
 * Its Binding maps every Column to a member, and check_binding must accept that mapping at compile
 * time.
 */
#pragma once
// Table "recipe": stored recipes with the setup, layout-editor data and layout saved with them.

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

namespace kx_entity::recipe {

// Layout comes last, after UserId, both here and in kColumns, unlike the layout table where it is
// third; name(Column::Layout) therefore reads kColumns[9].
enum class Column : std::uint8_t {
  Id,
  Name,
  Code,
  Setup,
  SandboxData,
  Description,
  Timestamp,
  Public,
  UserId,
  Layout,
};

// This order is the stored column order; the expected schema also puts "layout" last.
inline constexpr std::array<ColumnDef, 10> kColumns{{
    kIdColumn,
    {"name", ColumnKind::Text},
    {"code", ColumnKind::Text},
    {"setup", ColumnKind::Json},
    {"sandbox_data", ColumnKind::Json},
    {"description", ColumnKind::Text},
    {"timestamp", ColumnKind::Time},
    {"public", ColumnKind::Flag},
    {"user_id", ColumnKind::Integer},
    {"layout", ColumnKind::Json},
}};
inline constexpr auto kColumnOrder = column_order<Column, kColumns.size()>();
inline constexpr TableDef Entity{"recipe", kColumns, belongs_to_user("recipe")};
constexpr std::string_view name(Column column) { return kColumns[static_cast<std::size_t>(column)].name; }

struct Model {
  // id defaults to 0, and an absent optional stands for NULL in the row.
  std::int32_t id = 0;
  std::optional<std::string> name;
  std::optional<std::string> code;
  std::optional<nlohmann::json> setup;
  std::optional<nlohmann::json> sandbox_data;
  std::optional<std::string> description;
  std::optional<Time> timestamp;
  // "public" in the table and in JSON, a keyword in C++.
  std::optional<bool> is_public;
  std::optional<std::int32_t> user_id;
  std::optional<nlohmann::json> layout;

  friend bool operator==(const Model&, const Model&) = default;
};

}  // namespace kx_entity::recipe

template <>
struct kx_entity::Binding<kx_entity::recipe::Model> {
  using M = kx_entity::recipe::Model;
  using Column = kx_entity::recipe::Column;
  static constexpr const TableDef& table = kx_entity::recipe::Entity;
  // The fields are listed in table order, so Layout is last here too.
  static constexpr auto fields = std::tuple{
      field(Column::Id, &M::id),
      field(Column::Name, &M::name),
      field(Column::Code, &M::code),
      field(Column::Setup, &M::setup),
      field(Column::SandboxData, &M::sandbox_data),
      field(Column::Description, &M::description),
      field(Column::Timestamp, &M::timestamp),
      field(Column::Public, &M::is_public),
      field(Column::UserId, &M::user_id),
      field(Column::Layout, &M::layout),
  };
};
static_assert(kx_entity::check_binding<kx_entity::recipe::Model>());

namespace kx_entity::recipe {
using ActiveModel = kx_entity::ActiveModel<Model>;
}  // namespace kx_entity::recipe
