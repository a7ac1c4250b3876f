/*
 * Sorts one request into pass, CORS preflight or 403 refusal, and collects the CORS headers to
 * add. With no Origin nothing is added. A foreign origin gets no headers and is refused only for a
 * preflight or a state-changing method. The hub's own origin has its text echoed back, with
 * credentials allowed.
 */
#include "kx-core/kx-app-lib/server/cors/cors.h"

namespace kx_app_lib::server::cors {

namespace {

bool is_safe_method(std::string_view method) { return method == "GET" || method == "HEAD" || method == "OPTIONS"; }

}  // namespace

Decision decide(const RequestView& request, const host::OwnNames& own, std::uint16_t http_port) {
  Decision decision;
  if (!request.origin) return decision;
  const bool own_origin = host::origin_is_own(own, *request.origin, http_port);
  // A bare OPTIONS without Access-Control-Request-Method is no preflight, so from the own origin
  // it goes on to routing.
  const bool preflight = request.method == "OPTIONS" && request.request_method.has_value();
  if (!own_origin) {
    // A foreign page may still read nothing: no CORS headers, and it may change nothing.
    if (preflight || !is_safe_method(request.method)) decision.kind = Decision::Kind::Refuse;
    return decision;
  }
  // The origin is echoed rather than "*", since browsers reject "*" together with credentials.
  decision.headers.emplace_back("Access-Control-Allow-Origin", std::string(*request.origin));
  decision.headers.emplace_back("Access-Control-Allow-Credentials", "true");
  decision.headers.emplace_back("Vary", "Origin");
  if (preflight) {
    decision.kind = Decision::Kind::Preflight;
    decision.headers.emplace_back("Access-Control-Allow-Methods", std::string(*request.request_method));
    if (request.request_headers) {
      decision.headers.emplace_back("Access-Control-Allow-Headers", std::string(*request.request_headers));
    }
    decision.headers.emplace_back("Access-Control-Max-Age", std::string(kMaxAge));
  }
  return decision;
}

}  // namespace kx_app_lib::server::cors
