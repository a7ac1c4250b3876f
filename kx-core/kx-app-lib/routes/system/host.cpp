/*
 * Host and application control handlers under api/system. Each one first gets an administrator
 * through require_admin, then fetches the request's app state and acts through it. Wi-Fi calls go
 * to the state itself, power calls go to common::system::power with the state's settings and host
 * runner, and application quit or restart is a global event sent on the state's channels. The
 * clock and shutdown routes also write a user log event through log_for, which takes its own
 * connection from the request's pool. Each success is a 200 envelope.
 */
#include "kx-core/kx-app-lib/routes/system/host.h"

#include <string>

#include "kx-core/common/system/power.h"
#include "kx-core/kx-app-lib/db/log_event/log_event.h"
#include "kx-core/kx-app-lib/routes/auth/body.h"
#include "kx-core/kx-app-lib/routes/system/admin.h"
#include "kx-core/kx-app-lib/state/app/datetime.h"
#include "kx-core/kx-app-lib/web/request/capabilities.h"
#include "kx-core/kx-app-lib/web/request/render.h"
#include "kx-core/kx-app-lib/web/response/json_response.h"
#include "kx-core/kx-app-lib/web/system/host_payloads_json.h"
#include "kx-core/kx-events/events/global_event.h"

namespace kx_app_lib::routes::system {

namespace {

namespace render = web::request::render;
using db::log_event::user::UserLogEvent;
using db::log_event::user::UserLogEventType;

// Wraps the message in the success envelope, with no data, as an HTTP 200.
error::HttpResponse done(std::string message) {
  return render::json(200, web::response::success_message(std::move(message)));
}

// Writes a UserLogEvent of the given kind for user_id, with no extra detail and with its time
// taken from clock. A missing pool, a failed acquire or a failed write is each returned as the
// error.
error::Result<void> log_for(const server::http::Exchange& exchange, std::int32_t user_id, UserLogEventType kind,
                            const db::UtcClock& clock) {
  auto pool = web::request::database_pool::db(exchange);
  if (!pool) return std::unexpected(pool.error());
  auto connection = pool->get().acquire();
  if (!connection) return std::unexpected(connection.error());
  if (auto row = UserLogEvent{user_id, kind, std::nullopt}.log(**connection, clock); !row) {
    return std::unexpected(row.error());
  }
  return {};
}

// Shared by quit and restart. After the admin check the event is sent once; a failed send is
// returned as the error, and no success message goes out.
error::Result<error::HttpResponse> broadcast(server::http::Exchange& exchange, kx_events::events::GlobalEvent event,
                                             std::string message) {
  if (auto caller = require_admin(exchange); !caller) return std::unexpected(caller.error());
  auto state = web::request::app_state(exchange);
  if (!state) return std::unexpected(state.error());
  if (auto sent = state->channels().send(std::move(event)); !sent) return std::unexpected(sent.error());
  return done(std::move(message));
}

}  // namespace

error::Result<error::HttpResponse> get_available_networks(server::http::Exchange& exchange) {
  if (auto caller = require_admin(exchange); !caller) return std::unexpected(caller.error());
  auto state = web::request::app_state(exchange);
  if (!state) return std::unexpected(state.error());
  // Whatever list the state returns is sent as is; this route has no failure past the state
  // lookup.
  web::system::GetAvailableWifiNetworksResponsePayload data{state->get_available_wifi_networks()};
  return render::json(200, web::response::success(std::move(data), std::string("successfully fetched available wifi networks")));
}

error::Result<error::HttpResponse> connect_to_wifi_network(server::http::Exchange& exchange) {
  // The body is parsed before the caller is checked, so a malformed body is answered with its
  // prepared response even for a caller who is not an administrator.
  auto body = read_body<web::system::ConnectToWifiNetworkRequestPayload>(exchange);
  if (!body) return std::move(body.error());
  if (auto caller = require_admin(exchange); !caller) return std::unexpected(caller.error());
  auto state = web::request::app_state(exchange);
  if (!state) return std::unexpected(state.error());
  // The ESSID and passkey come straight from the body; the state's error is returned unchanged.
  if (auto joined = state->connect_to_wifi_network(body->essid, body->passkey); !joined) {
    return std::unexpected(joined.error());
  }
  return done("successfully connected to " + body->essid);
}

error::Result<error::HttpResponse> update_datetime(server::http::Exchange& exchange, const db::UtcClock& clock) {
  auto body = read_body<state::app::datetime::Datetime>(exchange);
  if (!body) return std::move(body.error());
  // This route also needs the ModifyHubDatetime permission, on top of being an administrator.
  auto caller = require_admin(exchange, web::guard::Permission::ModifyHubDatetime);
  if (!caller) return std::unexpected(caller.error());
  auto state = web::request::app_state(exchange);
  if (!state) return std::unexpected(state.error());
  if (auto set = state->update_system_time(*body); !set) return std::unexpected(set.error());
  // The clock is set by now; a failed record is still answered as the failure it is.
  if (auto logged = log_for(exchange, caller->id, UserLogEventType::ChangedSystemDatetime, clock); !logged) {
    return std::unexpected(logged.error());
  }
  return done("successfully updated system date and time");
}

error::Result<error::HttpResponse> shutdown_system(server::http::Exchange& exchange, const db::UtcClock& clock) {
  auto caller = require_admin(exchange);
  if (!caller) return std::unexpected(caller.error());
  auto state = web::request::app_state(exchange);
  if (!state) return std::unexpected(state.error());
  // If the log write fails, power::shutdown_system is never called.
  if (auto logged = log_for(exchange, caller->id, UserLogEventType::ShutdownSystem, clock); !logged) {
    return std::unexpected(logged.error());
  }
  // A success answer is produced only if the shutdown call returns.
  if (auto off = common::system::power::shutdown_system(*state->settings(), *state->host().runner); !off) {
    return std::unexpected(off.error());
  }
  return done("successfully shut down system");
}

// Unlike shutdown, a reboot writes no log event and takes no clock.
error::Result<error::HttpResponse> restart_system(server::http::Exchange& exchange) {
  if (auto caller = require_admin(exchange); !caller) return std::unexpected(caller.error());
  auto state = web::request::app_state(exchange);
  if (!state) return std::unexpected(state.error());
  if (auto rebooted = common::system::power::restart_system(*state->settings(), *state->host().runner); !rebooted) {
    return std::unexpected(rebooted.error());
  }
  return done("successfully restarted system");
}

// The event is sent through broadcast, which does the admin check.
error::Result<error::HttpResponse> quit_application(server::http::Exchange& exchange) {
  return broadcast(exchange, kx_events::events::GlobalEvent::Shutdown{}, "successfully stopped application");
}

// The event is sent through broadcast, which does the admin check.
error::Result<error::HttpResponse> restart_application(server::http::Exchange& exchange) {
  return broadcast(exchange, kx_events::events::GlobalEvent::Restart{}, "successfully restarted application");
}

}  // namespace kx_app_lib::routes::system
