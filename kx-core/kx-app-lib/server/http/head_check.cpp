/*
 * Runs the layers that can answer a request from its head alone, before its body is read.
 * check_head applies the Host check, CORS, the content-encoding check, route matching and the
 * announced-length limit; guard_head then applies a matched route's access rule through a database
 * connection. Every refusal built here is closing, carries the CORS headers when they are known,
 * and is logged through log_answer with the time taken since the check began. The helpers after
 * guard_head give the Host verdict, the loopback test, the opened cookie session and the log line.
 */
#include "kx-core/kx-app-lib/server/http/head_check.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

#include "kx-core/common/types/user.h"
#include "kx-core/kx-app-lib/server/cors/cors.h"
#include "kx-core/kx-app-lib/server/http/handler.h"
#include "kx-core/kx-app-lib/web/guard/guard.h"
#include "kx-core/kx-app-lib/web/request/capabilities.h"
#include "kx-core/kx-app-lib/web/request/content_encoding.h"
#include "kx-core/kx-app-lib/web/request/json_body.h"

namespace kx_app_lib::server::http {

namespace beast_http = boost::beast::http;

namespace {

std::string_view head_text(boost::beast::string_view text) { return {text.data(), text.size()}; }

// A missing field gives nullopt; with several of the same field, the first is returned.
std::optional<std::string_view> head_field(const Request& request, beast_http::field field) {
  auto found = request.find(field);
  if (found == request.end()) return std::nullopt;
  return std::string_view(found->value().data(), found->value().size());
}

// The path is the target up to its first '?'; a target without one is kept whole.
std::string_view head_path(const Request& request) {
  const std::string_view target = head_text(request.target());
  return target.substr(0, target.find('?'));
}

// Reads app.own without a null test; check_head reaches this only after misdirected, which refuses
// every request when app.own is null.
cors::Decision head_cors(const App& app, const Request& request) {
  return cors::decide(
      cors::RequestView{head_text(request.method_string()), head_field(request, beast_http::field::origin),
                        head_field(request, beast_http::field::access_control_request_method),
                        head_field(request, beast_http::field::access_control_request_headers)},
      app.own->names, app.own->port());
}

// The refusal as sent: closing (the body stays unread), with the CORS headers `serve` would add,
// and logged like any answer.
Response head_refused(const App& app, const Request& request, std::string_view peer, Response response,
                      const cors::Headers& headers, std::chrono::steady_clock::time_point started) {
  for (const auto& [name, value] : headers) response.set(name, value);
  // Not keep-alive: the body is left unread, so the connection cannot carry another request.
  response.keep_alive(false);
  log_answer(app, request, peer, response, started);
  return response;
}

Response head_plain(const Request& request, unsigned status, std::string text) {
  return make_response(request, status, std::move(text), "text/plain; charset=utf-8");
}

// Whether a path that no scope takes may name a static file: only GET and HEAD are served.
bool may_be_static(const App& app, const Request& request) {
  return app.static_dir.has_value() &&
         (request.method() == beast_http::verb::get || request.method() == beast_http::verb::head);
}

// The decision, or 413 when the head announces a body larger than it allows.
HeadDecision refuse_larger(const App& app, const Request& head, std::string_view peer,
                           std::optional<std::uint64_t> announced, HeadDecision decision, const cors::Headers& headers,
                           std::chrono::steady_clock::time_point started) {
  // An unannounced length (nullopt) is not refused here; only a size over the limit is. Example:
  // limit 1024 with Content-Length 1025 gives 413, and needs_guard is cleared because the request
  // is already answered.
  if (announced && *announced > decision.body_limit) {
    Response too_large = head_plain(head, 413, web::request::json_body::too_large().text);
    decision.refusal = head_refused(app, head, peer, std::move(too_large), headers, started);
    decision.needs_guard = false;
  }
  return decision;
}

}  // namespace

HeadDecision check_head(const App& app, const Request& head, std::string_view peer,
                        std::optional<std::uint64_t> announced) {
  // Taken first so the logged duration covers every check below.
  const auto started = std::chrono::steady_clock::now();
  HeadDecision decision;
  // The Host check comes before CORS, and its refusal carries no CORS headers.
  if (auto wrong_host = misdirected(app, head)) {
    decision.refusal = head_refused(app, head, peer, std::move(*wrong_host), {}, started);
    return decision;
  }
  const cors::Decision cors = head_cors(app, head);
  // A refused origin gets 403 along with the headers the CORS layer chose.
  if (cors.kind == cors::Decision::Kind::Refuse) {
    decision.refusal = head_refused(app, head, peer, make_response(head, 403), cors.headers, started);
    return decision;
  }
  // A preflight is answered by the CORS layer from its head: it takes no body.
  if (cors.kind == cors::Decision::Kind::Preflight) {
    decision.body_limit = router::kSmallBodyLimit;
    return refuse_larger(app, head, peer, announced, std::move(decision), cors.headers, started);
  }
  namespace encoding = web::request::content_encoding;
  // Only an encoding that parse calls Unsupported is refused with 415; an absent header or a known
  // encoding goes on.
  if (encoding::parse(head_field(head, beast_http::field::content_encoding)) == encoding::Encoding::Unsupported) {
    decision.refusal =
        head_refused(app, head, peer, head_plain(head, 415, "Unsupported content encoding"), cors.headers, started);
    return decision;
  }
  const auto found = router::match(app.routes, head_text(head.method_string()), head_path(head));
  if (const auto* matched = std::get_if<router::Matched<Handler>>(&found)) {
    decision.body_limit = matched->head.body_limit;
    // Any access but Open needs guard_head before the body is read.
    decision.needs_guard = matched->head.access != router::Access::Open;
  } else if (const auto* not_allowed = std::get_if<router::MethodNotAllowed>(&found)) {
    Response response = make_response(head, 405);
    response.set(beast_http::field::allow, not_allowed->allow);
    decision.refusal = head_refused(app, head, peer, std::move(response), cors.headers, started);
    return decision;
  } else if (std::holds_alternative<router::NotFound>(found) || !may_be_static(app, head)) {
    decision.refusal = head_refused(app, head, peer, make_response(head, 404), cors.headers, started);
    return decision;
  } else {
    // A static file takes no body; which path names one is the disk's to say, after the head.
    decision.body_limit = router::kSmallBodyLimit;
  }
  // The limit chosen above decides the 413 check; a non-Open route keeps needs_guard unless that
  // check refuses.
  return refuse_larger(app, head, peer, announced, std::move(decision), cors.headers, started);
}

GuardVerdict guard_head(const App& app, const Request& head, std::string_view peer) {
  const auto started = std::chrono::steady_clock::now();
  GuardVerdict verdict;
  auto found = router::match(app.routes, head_text(head.method_string()), head_path(head));
  auto* matched = std::get_if<router::Matched<Handler>>(&found);
  // A path with no matched route, or an Open route, leaves the verdict as default-made: no refusal
  // and no user.
  if (matched == nullptr || matched->head.access == router::Access::Open) return verdict;
  // Built from the head, the cookie session and the peer, as for a handler, so the guard functions
  // can take it.
  Exchange exchange{head, "http", std::move(matched->params), open_session(app, head), false, &app.data};
  exchange.peer_is_loopback = is_loopback(peer);
  // Without a database the handler gives its own answer; the head decides nothing then.
  auto pool = web::request::database_pool::db(exchange);
  // A missing pool or a failed acquire leaves the verdict empty, and the decision falls to the
  // handler.
  if (!pool) return verdict;
  auto connection = pool->get().acquire();
  if (!connection) return verdict;
  kx_db::Connection& db = **connection;
  // Starts as Unauthorized; each non-Open case below overwrites it.
  error::Result<web::guard::Caller> caller = std::unexpected(error::ResponseCode::Unauthorized);
  switch (matched->head.access) {
    case router::Access::Open:
      return verdict;
    case router::Access::Login:
      caller = web::guard::require_login(exchange, db);
      break;
    case router::Access::PathUser: {
      // A path whose user does not read is the handler's own answer; the head asks only for a login.
      std::optional<common::types::user::UserId> user;
      // Example: user_id text that parse_user_id rejects leaves user empty, so only a login is
      // required.
      if (const auto text = router::param(exchange.params, "user_id")) {
        if (auto parsed = common::types::user::parse_user_id(*text)) user = *parsed;
      }
      caller = user ? web::guard::require_user(exchange, db, *user) : web::guard::require_login(exchange, db);
      break;
    }
    case router::Access::Admin:
      caller = web::guard::require_admin(exchange, db, matched->head.flag);
      break;
  }
  if (!caller) {
    // The guard's error goes through answer, so it is rendered and logged as a handler's failure
    // would be, then closed like every head refusal.
    verdict.refusal = head_refused(app, head, peer, answer(exchange, std::unexpected(caller.error())),
                                   head_cors(app, head).headers, started);
    return verdict;
  }
  // verdict.user stays empty whenever the guard did not run; here it is the caller's id as decimal
  // text.
  verdict.user = std::to_string(caller->id);
  return verdict;
}

std::optional<Response> misdirected(const App& app, const Request& request) {
  const auto refusal = [&](unsigned status, std::string text) {
    Response refused = head_plain(request, status, std::move(text));
    // The client has reached the wrong server: it should not send its next request on this
    // connection.
    refused.keep_alive(false);
    return refused;
  };
  // Counting, not find, so duplicate Host fields are caught before any value is read.
  const auto count = request.count(beast_http::field::host);
  if (count > 1) return refusal(400, "More than one Host header");
  if (count == 0) {
    // HTTP/1.1 requires a Host. An HTTP/1.0 request without one comes from no browser (they all
    // send it), so no page can have been led here under a foreign name: it is served.
    if (request.version() >= 11) return refusal(400, "Missing Host header");
    // Without the hub's names, no request can be served, even one without a Host.
    if (!app.own) return refusal(421, "Unknown host");
    return std::nullopt;
  }
  // The dereference holds because exactly one Host field is present here.
  const auto named = *head_field(request, beast_http::field::host);
  // A Host that does not parse as an authority is 400, before it is compared with the hub's names
  // and port.
  if (!host::parse_authority(named)) return refusal(400, "Invalid Host header");
  if (!app.own || !host::host_is_own(app.own->names, named, app.own->port())) return refusal(421, "Unknown host");
  return std::nullopt;
}

bool is_loopback(std::string_view peer) {
  boost::system::error_code unreadable;
  const auto address = boost::asio::ip::make_address(peer, unreadable);
  if (unreadable) return false;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).is_loopback();
  }
  return address.is_loopback();
}

session::SessionState open_session(const App& app, const Request& request) {
  // No Cookie, no session value in it, or a seal that does not open each give an empty session,
  // not an error.
  if (auto cookie = head_field(request, beast_http::field::cookie)) {
    if (auto sealed = session::cookie_value(*cookie)) {
      if (auto opened = session::open(app.sealing_key, *sealed)) return std::move(*opened);
    }
  }
  return {};
}

void log_answer(const App& app, const Request& request, std::string_view peer, const Response& response,
                std::chrono::steady_clock::time_point started) {
  // The duration in seconds as a double, printed with six decimals.
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Logs the peer, the request line, the status, the body size, then Referer and User-Agent ('-'
  // when absent) and the time; version 11 prints as HTTP/1.1.
  app.log->info("{} \"{} {} HTTP/{}.{}\" {} {} \"{}\" \"{}\" {:.6f}", peer, head_text(request.method_string()),
                head_text(request.target()), request.version() / 10, request.version() % 10, response.result_int(),
                response.body().size(), head_field(request, beast_http::field::referer).value_or("-"),
                head_field(request, beast_http::field::user_agent).value_or("-"), took);
}

}  // namespace kx_app_lib::server::http
