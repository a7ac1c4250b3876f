#pragma once
// The JSON API's route configurator: the whole route table, with the handlers this build has.

#include <functional>
#include <optional>
#include <string_view>

#include "kx-core/kx-app-lib/server/http/exchange.h"

namespace app::api {

// The handler bound to a route table name, or nothing while its route group is not built: the
// route then answers as unregistered (404, or 405 beside a sibling method).
std::optional<kx_app_lib::server::http::Handler> handler_for(std::string_view name);

void configure(kx_app_lib::server::router::Router<kx_app_lib::server::http::Handler>& routes);

}  // namespace app::api
