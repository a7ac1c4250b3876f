#pragma once
// The handlers of the api/system routes: the system page and application settings, python
// packages, the update upload and host control.

#include <optional>
#include <string_view>

#include "kx-core/kx-app-lib/server/http/exchange.h"

namespace app::api {

// The handler bound to a system route name, or nothing when the name is not one of these.
std::optional<kx_app_lib::server::http::Handler> system_handler_for(std::string_view name);

}  // namespace app::api
