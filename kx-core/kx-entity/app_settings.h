/*
 * Declares the app_settings table: its Column enumeration, the matching column descriptions, the
 * Model record and the Binding tying them together. Column values index kColumns. The Binding
 * lists every field in that same order, so Model is a row record and can have an ActiveModel
 * change set. Every setting is an optional, so any column but id may hold NULL.
 */
#pragma once
// Table "app_settings": the single row of the database-held application settings (id 1).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "kx-core/kx-entity/active_model.h"
#include "kx-core/kx-entity/binding.h"
#include "kx-core/kx-entity/column.h"

namespace kx_entity::app_settings {

// Each enumerator's value is the index of its ColumnDef in kColumns and of its field in the
// Binding, so a new column goes at the same position in all three.
enum class Column : std::uint8_t {
  Id,
  RegistrationCode,
  CycleRegistrationCode,
  PasswordExpirationDays,
  AllowedFailedLoginAttempts,
  FailedLoginLockoutMin,
  LogFilePurgeDays,
  TimeSyncAddress,
};

// Entries given without a third value take ColumnDef's default and are nullable; only kIdColumn is
// not.
inline constexpr std::array<ColumnDef, 8> kColumns{{
    kIdColumn,
    {"registration_code", ColumnKind::Text},
    {"cycle_registration_code", ColumnKind::Flag},
    {"password_expiration_days", ColumnKind::Integer},
    {"allowed_failed_login_attempts", ColumnKind::Integer},
    {"failed_login_lockout_min", ColumnKind::Integer},
    {"log_file_purge_days", ColumnKind::Integer},
    {"time_sync_address", ColumnKind::Text},
}};
// With eight columns, this is Column values 0 through 7 in declaration order.
inline constexpr auto kColumnOrder = column_order<Column, kColumns.size()>();
inline constexpr TableDef Entity{"app_settings", kColumns, std::nullopt};
// Looks the column up by index: name(Column::LogFilePurgeDays) is kColumns[6].name,
// "log_file_purge_days".
constexpr std::string_view name(Column column) { return kColumns[static_cast<std::size_t>(column)].name; }

// The column a database created before it existed gets added at start-up.
inline constexpr const ColumnDef& kAddedColumn = kColumns[static_cast<std::size_t>(Column::TimeSyncAddress)];

inline constexpr std::int32_t kRowId = 1;
inline constexpr std::int32_t kDefaultPasswordExpirationDays = 365;
inline constexpr std::int32_t kDefaultAllowedFailedLoginAttempts = 5;
inline constexpr std::int32_t kDefaultFailedLoginLockoutMin = 5;
inline constexpr std::int32_t kDefaultLogFilePurgeDays = 30;

struct Model {
  std::int32_t id = 0;
  std::optional<std::string> registration_code;
  std::optional<bool> cycle_registration_code;
  std::optional<std::int32_t> password_expiration_days;
  std::optional<std::int32_t> allowed_failed_login_attempts;
  std::optional<std::int32_t> failed_login_lockout_min;
  std::optional<std::int32_t> log_file_purge_days;
  std::optional<std::string> time_sync_address;

  // The default row: id 1, the given registration code (the installation's setting or the
  // built-in code), no cycling, 365 days, 5 attempts, 5 minutes, 30 days, no time server.
  static Model new_cfr21(std::string registration_code);

  friend bool operator==(const Model&, const Model&) = default;
};

}  // namespace kx_entity::app_settings

template <>
struct kx_entity::Binding<kx_entity::app_settings::Model> {
  using M = kx_entity::app_settings::Model;
  using Column = kx_entity::app_settings::Column;
  static constexpr const TableDef& table = kx_entity::app_settings::Entity;
  static constexpr auto fields = std::tuple{
      field(Column::Id, &M::id),
      field(Column::RegistrationCode, &M::registration_code),
      field(Column::CycleRegistrationCode, &M::cycle_registration_code),
      field(Column::PasswordExpirationDays, &M::password_expiration_days),
      field(Column::AllowedFailedLoginAttempts, &M::allowed_failed_login_attempts),
      field(Column::FailedLoginLockoutMin, &M::failed_login_lockout_min),
      field(Column::LogFilePurgeDays, &M::log_file_purge_days),
      field(Column::TimeSyncAddress, &M::time_sync_address),
  };
};
// Stops compilation if the kind derived from any field's type differs from its column's kind.
static_assert(kx_entity::check_binding<kx_entity::app_settings::Model>());

namespace kx_entity::app_settings {
using ActiveModel = kx_entity::ActiveModel<Model>;
}  // namespace kx_entity::app_settings
