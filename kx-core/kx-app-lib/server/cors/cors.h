#pragma once
// Cross-origin requests. The front-end is served by the hub itself, so the only origin that gets
// CORS, with credentials, is the hub's own (host/own_names.h): never one the request itself
// vouches for through its Host, which a DNS-rebinding page sets to its own name. A state-changing request
// (any method but GET, HEAD and OPTIONS) that names another origin is refused with 403 before
// routing, so a foreign page cannot act with the user's session cookie; requests without an Origin
// (the same-origin front-end's GETs, scripts, recipe clients) pass untouched.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kx-core/kx-app-lib/server/host/own_names.h"

namespace kx_app_lib::server::cors {

inline constexpr std::string_view kMaxAge = "3600";

struct RequestView {
  std::string_view method;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> request_method;   // Access-Control-Request-Method
  std::optional<std::string_view> request_headers;  // Access-Control-Request-Headers
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Decision {
  enum class Kind { Pass, Preflight, Refuse } kind = Kind::Pass;
  // Pass: headers to add to the handler's answer. Preflight: the whole 200 answer's headers.
  Headers headers;
};

// `own` and `http_port`: the hub's own origin.
Decision decide(const RequestView& request, const host::OwnNames& own, std::uint16_t http_port);

}  // namespace kx_app_lib::server::cors
