#pragma once
// The setup editor's device routes: the kind catalogue, adding a simulated device, and reading
// and setting a device's simulation parameters. Every route but the catalogue acts for the user
// of its path and goes through the route guard.

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"

namespace kx_app_lib::routes::app::devices {

error::Result<error::HttpResponse> get_device_types(server::http::Exchange& exchange);
error::Result<error::HttpResponse> add_device(server::http::Exchange& exchange);
error::Result<error::HttpResponse> get_sim_params(server::http::Exchange& exchange);
error::Result<error::HttpResponse> update_sim_params(server::http::Exchange& exchange);

}  // namespace kx_app_lib::routes::app::devices
