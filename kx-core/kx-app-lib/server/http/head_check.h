#pragma once
// What a request's head alone decides, before the server reads or buffers any of its body: the
// Host check, a CORS refusal, an undecodable encoding, no route (404/405, and 404 for a path
// outside the API that no static file can answer: a method besides GET and HEAD, or no front-end
// folder), a body larger than the route takes (413) and, for a route that needs a session, the
// route's guard. What takes no body (a preflight, a static file) takes at most a small one, as the
// routes without a session do: a client cannot fill the body budget with bodies nothing reads. A request the head
// refuses is answered at once and holds no body memory and no streamed thread; the route's
// handler, when it runs, still applies its own checks in full. The answers are those `serve`
// gives (the same bodies, CORS headers and request log line), with the connection closed after
// them since the body is left unread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kx-core/kx-app-lib/server/http/app.h"

namespace kx_app_lib::server::http {

struct HeadDecision {
  // The answer, when the head already refuses the request.
  std::optional<Response> refusal;
  // The largest body the request may bring: the route's, and the small body limit for a preflight
  // or a static file.
  std::size_t body_limit = router::kJsonBodyLimit;
  // The route's guard must still be asked (`guard_head`); it may read the database.
  bool needs_guard = false;
};

// Never blocks: reads only the request's head and the route table. `announced` is the head's
// Content-Length, when it has one.
HeadDecision check_head(const App& app, const Request& head, std::string_view peer,
                        std::optional<std::uint64_t> announced);

struct GuardVerdict {
  std::optional<Response> refusal;
  // Whom the session shows the request to come from ("" when the route asks no session): one user
  // holds only a share of the streamed threads.
  std::string user;
};

// The route's guard on the head, as its handler would run it; may wait for the database, so it
// runs where blocking is allowed.
GuardVerdict guard_head(const App& app, const Request& head, std::string_view peer);

// ---- the layers `serve` shares with the head check ----

// A request that does not name the hub: its answer.
std::optional<Response> misdirected(const App& app, const Request& request);
// An IPv4 client of a dual-stack socket shows as ::ffff:127.0.0.1.
bool is_loopback(std::string_view peer);
// The cookie session the request carries; empty without one (or one that does not open).
session::SessionState open_session(const App& app, const Request& request);
// The request log's line for an answer given.
void log_answer(const App& app, const Request& request, std::string_view peer, const Response& response,
                std::chrono::steady_clock::time_point started);

}  // namespace kx_app_lib::server::http
