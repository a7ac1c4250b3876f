#pragma once
// The host and application control routes of api/system: Wi-Fi scan and join, the host's date and
// time, power off and reboot, application quit and restart. All are for administrators; setting
// the clock also needs `can_modify_hub_datetime`. Host commands act only on the target board
// (`deployment.rpi`), as argument vectors (the pass phrase on standard input), and block until
// they end: the server runs handlers away from its event loops.

#include "kx-core/kx-app-lib/db/timestamp.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"

namespace kx_app_lib::routes::system {

error::Result<error::HttpResponse> get_available_networks(server::http::Exchange& exchange);
error::Result<error::HttpResponse> connect_to_wifi_network(server::http::Exchange& exchange);

// Sets the clock, then writes "changed system datetime" for the caller.
error::Result<error::HttpResponse> update_datetime(server::http::Exchange& exchange,
                                                   const db::UtcClock& clock = db::UtcClock{});
// Writes "shutdown system" for the caller first: a shutdown that cannot be recorded is not done.
error::Result<error::HttpResponse> shutdown_system(server::http::Exchange& exchange,
                                                   const db::UtcClock& clock = db::UtcClock{});
error::Result<error::HttpResponse> restart_system(server::http::Exchange& exchange);

// Broadcast Shutdown / Restart for the manager loop and answer without waiting for it.
error::Result<error::HttpResponse> quit_application(server::http::Exchange& exchange);
error::Result<error::HttpResponse> restart_application(server::http::Exchange& exchange);

}  // namespace kx_app_lib::routes::system
