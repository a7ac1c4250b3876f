/*
 * Two administrator routes for the system page. get_system returns the JSON the app state builds
 * for it. update_application_settings stores the posted settings and answers with the rows as
 * stored, turned into AppSettingsData JSON.
 */
#include "kx-core/kx-app-lib/routes/system/system_page.h"

#include <string>

#include "kx-core/kx-app-lib/db/app_settings.h"
#include "kx-core/kx-app-lib/routes/auth/body.h"
#include "kx-core/kx-app-lib/routes/auth/login.h"
#include "kx-core/kx-app-lib/routes/system/admin.h"
#include "kx-core/kx-app-lib/web/data_row/data_row.h"
#include "kx-core/kx-app-lib/web/request/capabilities.h"
#include "kx-core/kx-app-lib/web/request/render.h"
#include "kx-core/kx-app-lib/web/response/json_response.h"
#include "kx-core/kx-app-lib/web/system/set_app_settings_json.h"

namespace kx_app_lib::routes::system {

namespace render = web::request::render;

error::Result<error::HttpResponse> get_system(server::http::Exchange& exchange) {
  if (auto caller = require_admin(exchange); !caller) return std::unexpected(caller.error());
  auto state = web::request::app_state(exchange);
  if (!state) return std::unexpected(state.error());
  // An error from building the page is returned as the route's error.
  auto page = state->to_system_json_data();
  if (!page) return std::unexpected(page.error());
  return render::json(200, web::response::success(std::move(*page), std::string("successfully fetched system settings")));
}

error::Result<error::HttpResponse> update_application_settings(server::http::Exchange& exchange) {
  // The body is parsed before the caller is checked, so a malformed body is answered before the
  // guard runs.
  auto body = read_body<web::system::SetAppSettingsRequestPayload>(exchange);
  if (!body) return std::move(body.error());
  // A single connection from the pool serves both the guard check and the settings update.
  auto pool = web::request::database_pool::db(exchange);
  if (!pool) return std::unexpected(pool.error());
  auto connection = pool->get().acquire();
  if (!connection) return std::unexpected(connection.error());
  if (auto caller = web::guard::require_admin(exchange.session, **connection); !caller) {
    return std::unexpected(caller.error());
  }
  // The registration code default is taken from the exchange and passed to update_app_settings
  // along with the body.
  auto stored = db::app_settings::update_app_settings(*body, **connection, auth::registration_code_default(exchange));
  if (!stored) return std::unexpected(stored.error());
  return render::json(200, web::response::success(web::data_row::AppSettingsData::from(*stored).to_json(),
                                                  std::string("successfully updated application settings")));
}

}  // namespace kx_app_lib::routes::system
