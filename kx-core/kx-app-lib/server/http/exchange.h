#pragma once
// What a route handler works on: the HTTP request, its path parameters and the opened cookie
// session, and what it answers. This header is the server's own and includes Beast; the domain
// libraries never include it.

#include <functional>
#include <optional>
#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "kx-core/kx-app-lib/server/http/request_data.h"
#include "kx-core/kx-app-lib/server/router/router.h"
#include "kx-core/kx-app-lib/server/session/cookie_session.h"
#include "kx-core/kx-app-lib/web/request/multipart.h"

namespace kx_app_lib::server::http {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

struct Exchange {
  const Request& request;
  std::string scheme;  // "http": the hub serves no TLS itself
  router::PathParams params;
  // The session the cookie held (empty without one). A handler that changes it sets
  // `session_changed`, and the answer carries the newly sealed cookie.
  session::SessionState session;
  bool session_changed = false;
  // The worker application's request data; never null while a handler runs.
  const RequestData* data = nullptr;
  // The client connects from this machine. Routes that would let anyone on the network take
  // over an account without a session are open only to such clients.
  bool peer_is_loopback = false;
  // A multipart body is not read before the handler runs: the server hands it over here as it
  // arrives, and `request.body()` stays empty. Empty when the body is whole in the request.
  web::request::multipart::BodySource streamed_body{};
};

// The request's body as a source of pieces: the streamed body, or the whole body in one piece.
// Take it once per request.
web::request::multipart::BodySource body_source(const Exchange& exchange);

using Handler = std::function<Response(Exchange&)>;

// An answer with a status, an optional content type and a body; keep-alive as the request asked.
Response make_response(const Request& request, unsigned status, std::string body = {},
                       std::optional<std::string> content_type = std::nullopt);

}  // namespace kx_app_lib::server::http
