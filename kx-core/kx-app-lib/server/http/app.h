#pragma once
// One request through the hub's HTTP layers, without any socket: CORS (the hub's own origin only),
// the cookie session, the request log, then the route table. A zstd-encoded body is decoded first. The server calls `serve` for every
// request it reads; tests call it directly.

#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

#include "kx-core/kx-app-lib/server/http/exchange.h"
#include "kx-core/kx-app-lib/server/router/router.h"
#include "kx-core/kx-app-lib/server/session/cookie_session.h"

namespace kx_app_lib::server::http {

struct App {
  router::Router<Handler> routes;
  session::SealingKey sealing_key;
  // Made once: the request log writes a line for every request.
  std::shared_ptr<spdlog::logger> log = spdlog::default_logger()->clone("kx_app_lib::server");
};

// `peer` is the client address for the request log.
Response serve(const App& app, Request request, std::string_view peer = "-");

}  // namespace kx_app_lib::server::http
