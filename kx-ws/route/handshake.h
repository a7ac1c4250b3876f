#pragma once
// The checks on an upgrade request to "/ws/", in the order a browser's mistakes are reported,
// and who the request comes from.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "kx-core/kx-app-lib/server/host/own_names.h"
#include "kx-core/kx-app-lib/server/session/cookie_session.h"

namespace kx_ws::route {

using Request = boost::beast::http::request<boost::beast::http::string_body>;

inline constexpr std::string_view kRoute = "/ws/";

struct Refusal {
  unsigned status = 400;
  std::string reason;  // the answer's body
  bool allow_get = false;  // 405: "Allow: GET"
};

// The refusal of a request that is no WebSocket handshake; none for a valid one.
std::optional<Refusal> check_handshake(const Request& request);

// Whether the upgrade is addressed to this hub and comes from its own front-end, so that no other
// page drives the hub with the browser's cookie: the Host must name the hub with `ws_port`, this
// server's own port (421 "Misdirected Request" otherwise, 400 when there is none or it cannot be
// read), and the Origin must be the hub's own origin, the HTTP server's, which serves the
// front-end: a page from another name, port or scheme, and an upgrade without an Origin, are
// refused with 403. Without `own` nothing is the hub's.
std::optional<Refusal> check_addressing(const Request& request, const kx_app_lib::server::host::OwnOrigin* own,
                                        std::uint16_t ws_port);

// The numeric id of the session's user: the "uid" of the "sessionid" cookie, opened with the
// process's key; none without a cookie, a session or a readable "uid".
std::optional<std::int32_t> session_user(const Request& request, const kx_app_lib::server::session::SealingKey& key);

}  // namespace kx_ws::route
