#pragma once
// A user's parameter values: the latest stored ones, and windows of the values collected in
// memory. Both act for the user of the path and go through the route guard.

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"

namespace kx_app_lib::routes::app::params {

error::Result<error::HttpResponse> get_stored_params(server::http::Exchange& exchange);
error::Result<error::HttpResponse> get_stored_params_from_request(server::http::Exchange& exchange);

}  // namespace kx_app_lib::routes::app::params
