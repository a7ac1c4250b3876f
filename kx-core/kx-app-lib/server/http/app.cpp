#include "kx-core/kx-app-lib/server/http/app.h"

#include <chrono>
#include <exception>

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <spdlog/spdlog.h>

#include "kx-core/kx-app-lib/server/cors/cors.h"
#include "kx-core/kx-app-lib/server/utils/static_files.h"
#include "kx-core/kx-app-lib/web/request/content_encoding.h"

namespace kx_app_lib::server::http {

namespace beast_http = boost::beast::http;

namespace {

std::optional<std::string_view> header(const Request& request, beast_http::field field) {
  auto found = request.find(field);
  if (found == request.end()) return std::nullopt;
  return std::string_view(found->value().data(), found->value().size());
}

std::string_view as_view(boost::beast::string_view text) { return {text.data(), text.size()}; }

Response route(const App& app, const Request& request, Exchange& exchange) {
  const std::string_view target = as_view(request.target());
  const std::string_view path = target.substr(0, target.find('?'));
  auto found = router::match(app.routes, as_view(request.method_string()), path);
  if (auto* matched = std::get_if<router::Matched<Handler>>(&found)) {
    exchange.params = std::move(matched->params);
    try {
      return (*matched->handler)(exchange);
    } catch (const std::exception& e) {
      // Details go to the log only; the client learns nothing of the internals.
      app.log->error("Handler failed on {}: {}", path, e.what());
      return make_response(request, 500, R"({"message":"internal error","status":"error"})", "application/json");
    }
  }
  if (auto* refused = std::get_if<router::MethodNotAllowed>(&found)) {
    Response response = make_response(request, 405);
    response.set(beast_http::field::allow, refused->allow);
    return response;
  }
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
  if (!decoded) return decoded.error();
  request.body() = std::move(*decoded);
  request.erase(beast_http::field::content_encoding);
  request.prepare_payload();
  return std::nullopt;
}

// An IPv4 client of a dual-stack socket shows as ::ffff:127.0.0.1.
bool is_loopback(std::string_view peer) {
  boost::system::error_code unreadable;
  const auto address = boost::asio::ip::make_address(peer, unreadable);
  if (unreadable) return false;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).is_loopback();
  }
  return address.is_loopback();
}

Response refusal(const Request& request, unsigned status, std::string text) {
  Response refused = make_response(request, status, std::move(text), "text/plain; charset=utf-8");
  // The client has reached the wrong server: it should not send its next request on this
  // connection.
  refused.keep_alive(false);
  return refused;
}

// A request that does not name the hub is answered before CORS, the session or any route sees
// it: a page whose DNS name was re-pointed at the hub must not act as the hub's own front-end.
std::optional<Response> misdirected(const App& app, const Request& request) {
  const auto count = request.count(beast_http::field::host);
  if (count > 1) return refusal(request, 400, "More than one Host header");
  if (count == 0) {
    // HTTP/1.1 requires a Host. An HTTP/1.0 request without one comes from no browser (they all
    // send it), so no page can have been led here under a foreign name: it is served.
    if (request.version() >= 11) return refusal(request, 400, "Missing Host header");
    if (!app.own) return refusal(request, 421, "Unknown host");
    return std::nullopt;
  }
  const auto named = *header(request, beast_http::field::host);
  if (!host::parse_authority(named)) return refusal(request, 400, "Invalid Host header");
  if (!app.own || !host::host_is_own(app.own->names, named, app.own->port())) {
    return refusal(request, 421, "Unknown host");
  }
  return std::nullopt;
}

// The route's answer with the cookie session opened before and sealed again after, if changed.
Response with_session(const App& app, const Request& request, std::string_view peer,
                      web::request::multipart::BodySource streamed_body) {
  Exchange exchange{request, "http", {}, {}, false, &app.data};
  exchange.peer_is_loopback = is_loopback(peer);
  exchange.streamed_body = std::move(streamed_body);
  if (auto cookie = header(request, beast_http::field::cookie)) {
    if (auto sealed = session::cookie_value(*cookie)) {
      if (auto opened = session::open(app.sealing_key, *sealed)) exchange.session = std::move(*opened);
    }
  }
  Response response = route(app, request, exchange);
  if (!exchange.session_changed) return response;
  auto sealed = session::seal(app.sealing_key, exchange.session);
  if (!sealed) {
    app.log->error("Session not saved: {}", session::text(sealed.error()));
    return make_response(request, 500, R"x({"message":"SessionInsertError(internal error)","status":"error"})x",
                         "application/json");
  }
  response.insert(beast_http::field::set_cookie, session::set_cookie_value(*sealed));
  return response;
}

}  // namespace

Response make_response(const Request& request, unsigned status, std::string body,
                       std::optional<std::string> content_type) {
  Response response{static_cast<beast_http::status>(status), request.version()};
  response.keep_alive(request.keep_alive());
  if (content_type) response.set(beast_http::field::content_type, *content_type);
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

web::request::multipart::BodySource body_source(const Exchange& exchange) {
  if (exchange.streamed_body) return exchange.streamed_body;
  const auto& body = exchange.request.body();
  return web::request::multipart::whole_body(std::string_view(body.data(), body.size()));
}

bool blocks(const App& app, const Request& request) {
  if (request.method() == beast_http::verb::options) return false;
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
  if (auto refused = misdirected(app, request)) {
    response = std::move(*refused);
  } else {
    decision = cors::decide(
        cors::RequestView{as_view(request.method_string()), header(request, beast_http::field::origin),
                          header(request, beast_http::field::access_control_request_method),
                          header(request, beast_http::field::access_control_request_headers)},
        app.own->names, app.own->port());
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
  for (const auto& [name, value] : decision.headers) response.set(name, value);

  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  app.log->info(
      "{} \"{} {} HTTP/{}.{}\" {} {} \"{}\" \"{}\" {:.6f}", peer, as_view(request.method_string()), as_view(request.target()),
      request.version() / 10, request.version() % 10, response.result_int(), response.body().size(),
      header(request, beast_http::field::referer).value_or("-"),
      header(request, beast_http::field::user_agent).value_or("-"), took);
  return response;
}

}  // namespace kx_app_lib::server::http
