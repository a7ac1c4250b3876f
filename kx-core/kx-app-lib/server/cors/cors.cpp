#include "kx-core/kx-app-lib/server/cors/cors.h"

#include <cctype>

namespace kx_app_lib::server::cors {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool is_safe_method(std::string_view method) { return method == "GET" || method == "HEAD" || method == "OPTIONS"; }

}  // namespace

bool is_own_origin(std::string_view origin, std::string_view scheme, std::string_view host) {
  if (host.empty() || origin.size() != scheme.size() + 3 + host.size()) return false;
  return equal_ignoring_case(origin.substr(0, scheme.size()), scheme) &&
         origin.substr(scheme.size(), 3) == "://" && equal_ignoring_case(origin.substr(scheme.size() + 3), host);
}

Decision decide(const RequestView& request) {
  Decision decision;
  if (!request.origin) return decision;
  const bool own = is_own_origin(*request.origin, request.scheme, request.host);
  const bool preflight = request.method == "OPTIONS" && request.request_method.has_value();
  if (!own) {
    // A foreign page may still read nothing: no CORS headers, and it may change nothing.
    if (preflight || !is_safe_method(request.method)) decision.kind = Decision::Kind::Refuse;
    return decision;
  }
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
