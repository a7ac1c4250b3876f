#pragma once
// GET api/system (the system page: status, settings file, clock, application settings table,
// network adapters) and POST api/system/application/settings. Both are for administrators: the
// page shows the self-registration code, and the settings rule logins and registrations.

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"

namespace kx_app_lib::routes::system {

// The page still answers when its own database read fails, with "app_settings" null.
error::Result<error::HttpResponse> get_system(server::http::Exchange& exchange);

// Writes only the settings the body names and answers the seven rows as stored. The rows' bounds
// are shown to the front-end, not enforced.
error::Result<error::HttpResponse> update_application_settings(server::http::Exchange& exchange);

}  // namespace kx_app_lib::routes::system
