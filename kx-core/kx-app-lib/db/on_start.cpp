/*
 * Runs three startup steps on the database in a fixed order, logging each outcome and letting no
 * failure stop the steps after it.
 */
#include "kx-core/kx-app-lib/db/on_start.h"

#include <memory>

#include <spdlog/spdlog.h>

#include "kx-core/kx-app-lib/db/app_settings.h"
#include "kx-core/kx-app-lib/db/user/user.h"
#include "kx-core/kx-app-lib/error/error.h"

namespace kx_app_lib::db {

void on_start(kx_db::Connection& db, std::string_view reserved_users_password, std::string_view registration_code,
              const UtcClock& clock) {
  const auto log = spdlog::default_logger()->clone("kx_app_lib::db");
  // A failure here is logged and startup goes on to the settings step.
  if (auto created = user::maybe_create_reserved_users(db, reserved_users_password, clock); created) {
    log->info("Found or created reserved users");
  } else {
    log->error("Error creating reserved users: {}", error::debug_string(created.error()));
  }
  // Logged only when it fails: an existing row is the usual case and is left as it is.
  if (auto settings = app_settings::get_or_create_app_settings(db, registration_code); !settings) {
    log->error("Error creating application settings: {}", kx_db::debug_string(settings.error()));
  }
  // The count that execute reports is the number of rows removed, and it is written to the log.
  if (auto deleted = db.execute("DELETE FROM \"recordable\""); deleted) {
    log->info("Deleted {} recordables", *deleted);
  } else {
    log->error("Error deleting recordables: {}", kx_db::debug_string(deleted.error()));
  }
}

}  // namespace kx_app_lib::db
