/*
 * Describes the user table in three views that must agree: the Column enum, the kColumns metadata
 * and the Model struct. A Binding ties them together, and check_binding tests it at compile time.
 * ModelSmall is a second struct over the same table without password_hash; its own Binding skips
 * that column, and ModelSmall::from builds it from a full row. kRelations lists the tables whose
 * user_id points back here.
 */
#pragma once
// Table "user": accounts. No foreign key; the other tables' `user_id` columns refer to its `id`.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "kx-core/kx-entity/active_model.h"
#include "kx-core/kx-entity/binding.h"
#include "kx-core/kx-entity/column.h"

namespace kx_entity::user {

// Each enumerator's value is its index in kColumns, and name() relies on that: Role is 11, so
// name(Column::Role) is "role". A new column has to go into both lists at the same position.
enum class Column : std::uint8_t {
  Id,
  CreatedAt,
  Locked,
  Username,
  Email,
  PasswordHash,
  PasswordLastUpdated,
  PasswordUpdateRequested,
  PasswordUpdateGranted,
  FailedLoginCount,
  FailedLoginLockoutStart,
  Role,
};

// The first entry is the shared id column. The later entries match the optional Model members
// after id.
inline constexpr std::array<ColumnDef, 12> kColumns{{
    kIdColumn,
    {"created_at", ColumnKind::Time},
    {"locked", ColumnKind::Flag},
    {"username", ColumnKind::Text},
    {"email", ColumnKind::Text},
    {"password_hash", ColumnKind::Text},
    {"password_last_updated", ColumnKind::Time},
    {"password_update_requested", ColumnKind::Flag},
    {"password_update_granted", ColumnKind::Flag},
    {"failed_login_count", ColumnKind::Integer},
    {"failed_login_lockout_start", ColumnKind::Time},
    {"role", ColumnKind::Byte},
}};
inline constexpr auto kColumnOrder = column_order<Column, kColumns.size()>();
// No belongs_to here, because user has no user_id column. The schema test requires belongs_to to
// be set exactly when such a column exists.
inline constexpr TableDef Entity{"user", kColumns, std::nullopt};
constexpr std::string_view name(Column column) { return kColumns[static_cast<std::size_t>(column)].name; }

// Holds one full row, password hash included. nullopt stands for SQL NULL, and id defaults to 0.
struct Model {
  std::int32_t id = 0;
  std::optional<Time> created_at;
  std::optional<bool> locked;
  std::optional<std::string> username;
  std::optional<std::string> email;
  std::optional<std::string> password_hash;
  std::optional<Time> password_last_updated;
  std::optional<bool> password_update_requested;
  std::optional<bool> password_update_granted;
  std::optional<std::int32_t> failed_login_count;
  std::optional<Time> failed_login_lockout_start;
  std::optional<std::uint8_t> role;

  friend bool operator==(const Model&, const Model&) = default;
};

}  // namespace kx_entity::user

template <>
struct kx_entity::Binding<kx_entity::user::Model> {
  using M = kx_entity::user::Model;
  using Column = kx_entity::user::Column;
  static constexpr const TableDef& table = kx_entity::user::Entity;
  // Each field pairs a Column with the member that holds it, in column order. The static_assert
  // after the specialisation stops the build if check_binding rejects it.
  static constexpr auto fields = std::tuple{
      field(Column::Id, &M::id),
      field(Column::CreatedAt, &M::created_at),
      field(Column::Locked, &M::locked),
      field(Column::Username, &M::username),
      field(Column::Email, &M::email),
      field(Column::PasswordHash, &M::password_hash),
      field(Column::PasswordLastUpdated, &M::password_last_updated),
      field(Column::PasswordUpdateRequested, &M::password_update_requested),
      field(Column::PasswordUpdateGranted, &M::password_update_granted),
      field(Column::FailedLoginCount, &M::failed_login_count),
      field(Column::FailedLoginLockoutStart, &M::failed_login_lockout_start),
      field(Column::Role, &M::role),
  };
};
static_assert(kx_entity::check_binding<kx_entity::user::Model>());

namespace kx_entity::user {

using ActiveModel = kx_entity::ActiveModel<Model>;

// The user row without its password hash: the only form of a user that is listed or written as
// JSON.
struct ModelSmall {
  std::int32_t id = 0;
  std::optional<Time> created_at;
  std::optional<bool> locked;
  std::optional<std::string> username;
  std::optional<std::string> email;
  std::optional<Time> password_last_updated;
  std::optional<bool> password_update_requested;
  std::optional<bool> password_update_granted;
  std::optional<std::int32_t> failed_login_count;
  std::optional<Time> failed_login_lockout_start;
  std::optional<std::uint8_t> role;

  static ModelSmall from(const Model& row);

  friend bool operator==(const ModelSmall&, const ModelSmall&) = default;
};

// The tables that refer to users, in this order; `pid` refers to them too but is not listed.
inline constexpr std::array<Relation, 7> kRelations{{
    user_has(RelationKind::HasMany, "log_event"),
    user_has(RelationKind::HasMany, "recipe"),
    user_has(RelationKind::HasMany, "recordable"),
    user_has(RelationKind::HasMany, "setup"),
    user_has(RelationKind::HasOne, "user_permissions"),
    user_has(RelationKind::HasOne, "user_settings"),
    user_has(RelationKind::HasMany, "layout"),
}};

}  // namespace kx_entity::user

// Uses the same table as the full row but skips PasswordHash, so the Column values here jump from
// Email to PasswordLastUpdated.
template <>
struct kx_entity::Binding<kx_entity::user::ModelSmall> {
  using M = kx_entity::user::ModelSmall;
  using Column = kx_entity::user::Column;
  static constexpr const TableDef& table = kx_entity::user::Entity;
  static constexpr auto fields = std::tuple{
      field(Column::Id, &M::id),
      field(Column::CreatedAt, &M::created_at),
      field(Column::Locked, &M::locked),
      field(Column::Username, &M::username),
      field(Column::Email, &M::email),
      field(Column::PasswordLastUpdated, &M::password_last_updated),
      field(Column::PasswordUpdateRequested, &M::password_update_requested),
      field(Column::PasswordUpdateGranted, &M::password_update_granted),
      field(Column::FailedLoginCount, &M::failed_login_count),
      field(Column::FailedLoginLockoutStart, &M::failed_login_lockout_start),
      field(Column::Role, &M::role),
  };
};
static_assert(kx_entity::check_binding<kx_entity::user::ModelSmall>());
