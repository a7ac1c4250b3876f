#pragma once
// The audit log's events: what users did (`UserLogEvent`) and what the system did on its own
// (`SystemLogEvent`). An event becomes one `log_event` row, written at once with `log` or queued
// as a background job that does the same when it runs; the row's time is taken then.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kx-core/kx-app-lib/db/timestamp.h"
#include "kx-core/kx-db/connection.h"
#include "kx-core/kx-db/error.h"
#include "kx-core/kx-entity/log_event.h"

namespace kx_app_lib::db::log_event {

// A kind's JSON name and the text stored in the row's "event" column.
struct KindNames {
  std::string_view serialized;
  std::string_view display;
};

namespace user {

// The code of a kind is its position; the serialized name is the JSON text, the display text
// the one stored in the row's "event" column.
enum class UserLogEventType : std::uint8_t {
  CreateAccount,
  ChangedPassword,
  PasswordUpdateRequested,
  PasswordUpdateGranted,
  PasswordUpdateRevoked,
  Login,
  FailedLoginAttempt,
  AllowedLoginAttemptsExceeded,
  Logout,
  ChangedRole,
  AccountLocked,
  ChangedSystemDatetime,
  ShutdownSystem,
  PermissionsModified,
  ModifiedPermissions,
  UploadedLibrary,
  DeletedLibraries,
  CreatedSetup,
  ModifiedSetup,
  DeleteSetup,
  UploadedSetup,
  CreatedRecipe,
  ModifiedRecipe,
  DeleteRecipe,
  UploadedRecipe,
  QueuedRecipe,
  StartedRecipe,
  ResumedRecipe,
  PausedRecipe,
  EstoppedRecipe,
  KilledRecipe,
  DownloadedRecipeLogs,
  DeletedRecipeLogs,
  PurgedSystemLogs,
  // Serialized "UpdatedAppliation": stored job payloads and the front-end spell it so.
  UpdatedApplication,
};
inline constexpr std::size_t kUserLogEventTypeCount = 35;

inline constexpr std::array<KindNames, kUserLogEventTypeCount> kUserLogEventNames{{
    {"CreateAccount", "create account"},
    {"ChangedPassword", "changed password"},
    {"PasswordUpdateRequested", "password update requested"},
    {"PasswordUpdateGranted", "password update granted"},
    {"PasswordUpdateRevoked", "password update revoked"},
    {"Login", "login"},
    {"FailedLoginAttempt", "failed login attempt"},
    {"AllowedLoginAttemptsExceeded", "allowed login attempts exceeded"},
    {"Logout", "logout"},
    {"ChangedRole", "changed role"},
    {"AccountLocked", "account locked"},
    {"ChangedSystemDatetime", "changed system datetime"},
    {"ShutdownSystem", "shutdown system"},
    {"PermissionsModified", "permissions modified"},
    {"ModifiedPermissions", "modified permissions"},
    {"UploadedLibrary", "uploaded library"},
    {"DeletedLibraries", "deleted libraries"},
    {"CreatedSetup", "created setup"},
    {"ModifiedSetup", "modified setup"},
    {"DeleteSetup", "delete setup"},
    {"UploadedSetup", "uploaded setup"},
    {"CreatedRecipe", "created recipe"},
    {"ModifiedRecipe", "modified recipe"},
    {"DeleteRecipe", "delete recipe"},
    {"UploadedRecipe", "uploaded recipe"},
    {"QueuedRecipe", "queued recipe"},
    {"StartedRecipe", "started recipe"},
    {"ResumedRecipe", "resumed recipe"},
    {"PausedRecipe", "paused recipe"},
    {"EstoppedRecipe", "estopped recipe"},
    {"KilledRecipe", "killed recipe"},
    {"DownloadedRecipeLogs", "downloaded recipe logs"},
    {"DeletedRecipeLogs", "deleted recipe logs"},
    {"PurgedSystemLogs", "purged system logs"},
    {"UpdatedAppliation", "updated application"},
}};

constexpr std::string_view display_text(UserLogEventType kind) {
  return kUserLogEventNames[static_cast<std::size_t>(kind)].display;
}
constexpr std::string_view serialized_name(UserLogEventType kind) {
  return kUserLogEventNames[static_cast<std::size_t>(kind)].serialized;
}

struct UserLogEvent {
  std::int32_t user_id = 0;
  UserLogEventType kind = UserLogEventType::CreateAccount;
  std::optional<std::string> detail;

  // A new row: kind 0, the display text, the detail, the clock's time, the user; id left to
  // the database.
  kx_entity::log_event::ActiveModel to_model(const UtcClock& clock = UtcClock{}) const;
  // Inserts the row and returns it as stored.
  kx_db::Result<kx_entity::log_event::Model> log(kx_db::Connection& db, const UtcClock& clock = UtcClock{}) const;

  friend bool operator==(const UserLogEvent&, const UserLogEvent&) = default;
};

}  // namespace user

namespace system {

enum class SystemLogEventType : std::uint8_t {
  RecipeCompleted,
  RecipeFailed,
  TimeSyncedFromServer,
};
inline constexpr std::size_t kSystemLogEventTypeCount = 3;

inline constexpr std::array<KindNames, kSystemLogEventTypeCount> kSystemLogEventNames{{
    {"RecipeCompleted", "recipe completed"},
    {"RecipeFailed", "recipe failed"},
    {"TimeSyncedFromServer", "system datetime synced from server"},
}};

constexpr std::string_view display_text(SystemLogEventType kind) {
  return kSystemLogEventNames[static_cast<std::size_t>(kind)].display;
}
constexpr std::string_view serialized_name(SystemLogEventType kind) {
  return kSystemLogEventNames[static_cast<std::size_t>(kind)].serialized;
}

struct SystemLogEvent {
  SystemLogEventType kind = SystemLogEventType::RecipeCompleted;
  std::optional<std::string> detail;

  // A new row: kind 1, the display text, the detail, the clock's time, no user.
  kx_entity::log_event::ActiveModel to_model(const UtcClock& clock = UtcClock{}) const;
  kx_db::Result<kx_entity::log_event::Model> log(kx_db::Connection& db, const UtcClock& clock = UtcClock{}) const;

  friend bool operator==(const SystemLogEvent&, const SystemLogEvent&) = default;
};

}  // namespace system

using user::UserLogEvent;
using user::UserLogEventType;
using system::SystemLogEvent;
using system::SystemLogEventType;

// JSON: {"User": {...}} or {"System": {...}}.
using LogEvent = std::variant<UserLogEvent, SystemLogEvent>;

kx_entity::log_event::ActiveModel to_model(const LogEvent& event, const UtcClock& clock = UtcClock{});
kx_db::Result<kx_entity::log_event::Model> log(const LogEvent& event, kx_db::Connection& db,
                                               const UtcClock& clock = UtcClock{});

}  // namespace kx_app_lib::db::log_event
