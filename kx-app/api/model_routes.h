#pragma once
// The handlers of the stored-model, account, public-model, system-log and library routes.

#include <optional>
#include <string_view>

#include "kx-core/kx-app-lib/server/http/exchange.h"

namespace app::api {

// The handler bound to a route table name of these groups; nothing for any other name.
std::optional<kx_app_lib::server::http::Handler> model_handler_for(std::string_view name);

}  // namespace app::api
