// The system page's data, gathered from the state, the database and the host.

#include <exception>
#include <optional>

#include <spdlog/spdlog.h>

#include "kx-core/kx-app-lib/db/app_settings.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-app-lib/web/system/system_page.h"
#include "kx-core/kx-db/pool.h"

namespace kx_app_lib::state {

namespace {

// The settings rows, or none when the database cannot be opened or the row not read or made.
// A pool of its own, closed again when this returns.
std::optional<web::data_row::AppSettingsData> read_settings_rows(const common::system::SystemSettings& settings) {
  auto pool = kx_db::Pool::open_url(settings.database_url());
  if (!pool) {
    spdlog::warn("system page: database not opened: {}", kx_db::to_string(pool.error()));
    return std::nullopt;
  }
  auto connection = pool->acquire();
  if (!connection) return std::nullopt;
  auto row = db::app_settings::get_or_create_app_settings(**connection,
                                                          db::app_settings::default_registration_code(settings));
  if (!row) {
    spdlog::warn("system page: application settings not read: {}", kx_db::to_string(row.error()));
    return std::nullopt;
  }
  return web::data_row::AppSettingsData::from(*row);
}

}  // namespace

error::Result<nlohmann::ordered_json> AppState::to_system_json_data() const {
  const auto settings = inner_->settings;
  const auto rows = read_settings_rows(*settings);
  const auto now = app::datetime::Datetime::now(inner_->host.utc_clock);
  auto interfaces = get_network_interface_data();
  if (!interfaces) return std::unexpected(interfaces.error());
  try {
    return web::system::GetSystemSettingsResponsePayload{inner_->status, *settings, now, rows, *interfaces}.to_json();
  } catch (const std::exception& e) {
    return std::unexpected(kx_json::custom_error(e.what()));
  }
}

}  // namespace kx_app_lib::state
