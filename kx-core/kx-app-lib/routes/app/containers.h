#pragma once
// The setup editor's container routes: the kind catalogue and adding a container to the setup
// of the path's user (guarded).

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"

namespace kx_app_lib::routes::app::containers {

error::Result<error::HttpResponse> get_container_types(server::http::Exchange& exchange);
error::Result<error::HttpResponse> add_container(server::http::Exchange& exchange);

}  // namespace kx_app_lib::routes::app::containers
