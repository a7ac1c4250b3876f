#pragma once
// The checks on an upgrade request to "/ws/", in the order a browser's mistakes are reported,
// and who the request comes from.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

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

// A page of another site must not drive this hub with the browser's cookie: when the request
// carries an Origin, its host must be the host the client addressed (the port may differ, the
// front-end being served from the HTTP port).
bool origin_allowed(const Request& request);

// The numeric id of the session's user: the "uid" of the "sessionid" cookie, opened with the
// process's key; none without a cookie, a session or a readable "uid".
std::optional<std::int32_t> session_user(const Request& request, const kx_app_lib::server::session::SealingKey& key);

}  // namespace kx_ws::route
