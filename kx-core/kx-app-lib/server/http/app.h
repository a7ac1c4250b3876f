#pragma once
// One request through the hub's HTTP layers, without any socket: the Host check (a request that
// does not name the hub is refused before anything else, see host/own_names.h), CORS (the hub's own origin only),
// the cookie session, the request log, then the route table. A zstd-encoded body is decoded first. The server calls `serve` for every
// request it reads; tests call it directly.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <spdlog/spdlog.h>

#include "kx-core/kx-app-lib/server/host/own_names.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"
#include "kx-core/kx-app-lib/server/router/router.h"
#include "kx-core/kx-app-lib/server/session/cookie_session.h"

namespace kx_app_lib::server::http {

struct App {
  router::Router<Handler> routes;
  session::SealingKey sealing_key;
  RequestData data;
  // The front-end's files, canonical; none when the folder was missing at start.
  std::optional<std::filesystem::path> static_dir;
  // The hub's names and the HTTP server's port, shared with the WebSocket server. Without them
  // no request names the hub: every one is refused.
  std::shared_ptr<const host::OwnOrigin> own;
  // Keeps the worker's job queue alive as long as its application.
  std::shared_ptr<const void> keep_alive;
  // Made once: the request log writes a line for every request.
  std::shared_ptr<spdlog::logger> log = spdlog::default_logger()->clone("kx_app_lib::server");
};

// Whether serving `request` may wait: false only for a route marked `Blocking::No` whose body
// needs no decoding, and for answers the layers give without a handler (preflight, 404, 405).
bool blocks(const App& app, const Request& request);

// `peer` is the client address for the request log; `streamed_body` the body of a request whose
// body the server streams (see Exchange::streamed_body).
Response serve(const App& app, Request request, std::string_view peer = "-",
               web::request::multipart::BodySource streamed_body = {});

}  // namespace kx_app_lib::server::http
