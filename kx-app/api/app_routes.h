#pragma once
// The handlers of the routes under "/api/app": live setups, devices, containers, parameters and
// recipes.

#include <optional>
#include <string_view>

#include "kx-core/kx-app-lib/server/http/exchange.h"

namespace app::api {

// The handler bound to an "app::…" route table name; nothing for any other name.
std::optional<kx_app_lib::server::http::Handler> app_handler_for(std::string_view name);

}  // namespace app::api
