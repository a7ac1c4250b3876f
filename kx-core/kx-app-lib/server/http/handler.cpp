/*
 * Turns an API handler's result into an HTTP answer: a success is sent as rendered, a failure goes
 * through error_response, and a failure other than a bare ResponseCode is first logged with the
 * request path.
 */
#include "kx-core/kx-app-lib/server/http/handler.h"

#include <spdlog/spdlog.h>

namespace kx_app_lib::server::http {

Response to_response(const Request& request, const error::HttpResponse& answer) {
  return make_response(request, answer.status, answer.body, answer.content_type);
}

Response answer(const Exchange& exchange, const error::Result<error::HttpResponse>& result) {
  if (result) return to_response(exchange.request, *result);
  // Only the path before any '?' is logged, so query values stay out of the log.
  const std::string_view target(exchange.request.target().data(), exchange.request.target().size());
  // error_response logs the error's full text; this line ties it to the request.
  if (!std::holds_alternative<error::ResponseCode>(result.error().value())) {
    spdlog::default_logger()->clone("kx_app_lib::server")->error("Request {} failed with {}", target.substr(0, target.find('?')),
                                                                 result.error().variant_name());
  }
  return to_response(exchange.request, error::error_response(result.error()));
}

Handler handle(ApiHandler handler) {
  return [handler = std::move(handler)](Exchange& exchange) { return answer(exchange, handler(exchange)); };
}

}  // namespace kx_app_lib::server::http
