/*
 * Carries one HTTP request to its answer. serve sends misdirected's answer when it gives one.
 * Otherwise it applies the CORS decision, decodes a zstd body, and routes inside the cookie
 * session, then adds the CORS headers to whatever answer results and logs it. route turns the
 * router's outcome into a handler call, a 405 with Allow, a static file or a 404. blocks reports
 * whether a request's work may block: a route marked blocking, an encoded body, or a static file
 * read.
 */
#include "kx-core/kx-app-lib/server/http/app.h"

#include <chrono>
#include <exception>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <spdlog/spdlog.h>

#include "kx-core/kx-app-lib/server/cors/cors.h"
#include "kx-core/kx-app-lib/server/http/head_check.h"
#include "kx-core/kx-app-lib/server/utils/static_files.h"
#include "kx-core/kx-app-lib/web/request/content_encoding.h"

namespace kx_app_lib::server::http {

namespace beast_http = boost::beast::http;

namespace {

std::optional<std::string_view> header(const Request& request, beast_http::field field) {
  auto found = request.find(field);
  if (found == request.end()) return std::nullopt;
  // The view points into the request's own header storage and is valid only while that field is
  // unchanged.
  return std::string_view(found->value().data(), found->value().size());
}

std::string_view as_view(boost::beast::string_view text) { return {text.data(), text.size()}; }

Response route(const App& app, const Request& request, Exchange& exchange) {
  const std::string_view target = as_view(request.target());
  // The query is dropped before matching: "/api/users?page=2" is matched as "/api/users".
  const std::string_view path = target.substr(0, target.find('?'));
  auto found = router::match(app.routes, as_view(request.method_string()), path);
  if (auto* matched = std::get_if<router::Matched<Handler>>(&found)) {
    exchange.params = std::move(matched->params);
    try {
      return (*matched->handler)(exchange);
    } catch (const std::exception& e) {
      // Details go to the log only; the client learns nothing of the internals.
      app.log->error("Handler failed on {}: {}", path, e.what());
      // Any std::exception from a handler becomes this fixed 500 JSON answer.
      return make_response(request, 500, R"({"message":"internal error","status":"error"})", "application/json");
    }
  }
  if (auto* refused = std::get_if<router::MethodNotAllowed>(&found)) {
    Response response = make_response(request, 405);
    response.set(beast_http::field::allow, refused->allow);
    return response;
  }
  // Static files are tried only when no route scope covers the path. Every other outcome ends in
  // 404.
  if (std::holds_alternative<router::NoScope>(found) && app.static_dir) {
    if (auto file = utils::serve_static(*app.static_dir, request)) return std::move(*file);
  }
  return make_response(request, 404);
}

// Decodes a zstd body in place; the refusal when it cannot be read.
std::optional<web::request::json_body::Refusal> decode_body(Request& request) {
  namespace encoding = web::request::content_encoding;
  switch (encoding::parse(header(request, beast_http::field::content_encoding))) {
    case encoding::Encoding::Identity: return std::nullopt;
    case encoding::Encoding::Unsupported: return web::request::json_body::Refusal{415, "Unsupported content encoding"};
    case encoding::Encoding::Zstd: break;
  }
  auto decoded = encoding::decode_zstd(request.body());
  // An unreadable zstd body returns the decoder's refusal, and serve answers with its status and
  // text.
  if (!decoded) return decoded.error();
  request.body() = std::move(*decoded);
  // Dropping the header and recomputing the length lets the handler see a plain body whose
  // Content-Length fits it.
  request.erase(beast_http::field::content_encoding);
  request.prepare_payload();
  return std::nullopt;
}

// The route's answer with the cookie session opened before and sealed again after, if changed.
Response with_session(const App& app, const Request& request, std::string_view peer,
                      web::request::multipart::BodySource streamed_body) {
  Exchange exchange{request, "http", {}, open_session(app, request), false, &app.data};
  exchange.peer_is_loopback = is_loopback(peer);
  exchange.streamed_body = std::move(streamed_body);
  Response response = route(app, request, exchange);
  // An unchanged session sends no Set-Cookie.
  if (!exchange.session_changed) return response;
  auto sealed = session::seal(app.sealing_key, exchange.session);
  // If sealing fails, the handler's answer is dropped for a 500, since the session it changed
  // could not be saved.
  if (!sealed) {
    app.log->error("Session not saved: {}", session::text(sealed.error()));
    return make_response(request, 500, R"x({"message":"SessionInsertError(internal error)","status":"error"})x",
                         "application/json");
  }
  // insert rather than set, so Set-Cookie headers the handler added stay alongside the session
  // cookie.
  response.insert(beast_http::field::set_cookie, session::set_cookie_value(*sealed));
  return response;
}

}  // namespace

Response make_response(const Request& request, unsigned status, std::string body,
                       std::optional<std::string> content_type) {
  // Version and keep-alive mirror the request, so an HTTP/1.0 client gets a 1.0 answer.
  Response response{static_cast<beast_http::status>(status), request.version()};
  response.keep_alive(request.keep_alive());
  if (content_type) response.set(beast_http::field::content_type, *content_type);
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

web::request::multipart::BodySource body_source(const Exchange& exchange) {
  // A streamed body takes precedence; otherwise the buffered body is wrapped as one piece.
  if (exchange.streamed_body) return exchange.streamed_body;
  const auto& body = exchange.request.body();
  return web::request::multipart::whole_body(std::string_view(body.data(), body.size()));
}

bool blocks(const App& app, const Request& request) {
  if (request.method() == beast_http::verb::options) return false;
  // Any Content-Encoding, even an unsupported one, counts as blocking because decode_body may
  // decompress it.
  if (request.find(beast_http::field::content_encoding) != request.end()) return true;
  const std::string_view target = as_view(request.target());
  const auto found = router::match(app.routes, as_view(request.method_string()), target.substr(0, target.find('?')));
  if (const auto* matched = std::get_if<router::Matched<Handler>>(&found)) return matched->blocking == router::Blocking::Yes;
  return std::holds_alternative<router::NoScope>(found);  // the static files read the disk
}

Response serve(const App& app, Request request, std::string_view peer,
               web::request::multipart::BodySource streamed_body) {
  const auto started = std::chrono::steady_clock::now();
  Response response;
  cors::Decision decision;
  // A misdirected request's answer carries no CORS headers, since the decision stays empty.
  if (auto refused = misdirected(app, request)) {
    response = std::move(*refused);
  } else {
    decision = cors::decide(
        cors::RequestView{as_view(request.method_string()), header(request, beast_http::field::origin),
                          header(request, beast_http::field::access_control_request_method),
                          header(request, beast_http::field::access_control_request_headers)},
        app.own->names, app.own->port());
    // A refused or preflight request never reaches decoding, the session or a handler.
    if (decision.kind == cors::Decision::Kind::Refuse) {
      response = make_response(request, 403);
    } else if (decision.kind == cors::Decision::Kind::Preflight) {
      response = make_response(request, 200);
    } else if (auto undecodable = decode_body(request)) {
      response = make_response(request, undecodable->status, std::move(undecodable->text), "text/plain; charset=utf-8");
    } else {
      response = with_session(app, request, peer, std::move(streamed_body));
    }
  }
  // set replaces same-named headers the handler set, so the CORS values win.
  for (const auto& [name, value] : decision.headers) response.set(name, value);

  log_answer(app, request, peer, response, started);
  return response;
}

}  // namespace kx_app_lib::server::http
