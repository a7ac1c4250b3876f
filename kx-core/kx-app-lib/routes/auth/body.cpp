/*
 * Helpers that turn an exchange's request into a route's input: the Content-Type header, the
 * request path without its query, plain-text answers for body refusals, and a size-bounded read of
 * a multipart form.
 */
#include "kx-core/kx-app-lib/routes/auth/body.h"

#include <boost/beast/http/field.hpp>

namespace kx_app_lib::routes {

error::HttpResponse refusal_answer(const web::request::json_body::Refusal& refusal) {
  return error::HttpResponse{refusal.status, "text/plain; charset=utf-8", refusal.text};
}

std::optional<std::string_view> content_type(const server::http::Request& request) {
  const auto found = request.find(boost::beast::http::field::content_type);
  if (found == request.end()) return std::nullopt;
  // The view points into the request's header storage and stays valid only as long as the request
  // does.
  return std::string_view(found->value().data(), found->value().size());
}

std::expected<std::vector<web::request::multipart::Part>, error::Result<error::HttpResponse>> read_small_form(
    const server::http::Exchange& exchange) {
  namespace multipart = web::request::multipart;
  using Answer = error::Result<error::HttpResponse>;
  auto fail = [](std::string text) {
    return std::unexpected<Answer>(Answer(std::unexpected(error::Error(error::Multipart{std::move(text)}))));
  };
  const auto type = content_type(exchange.request);
  // A missing header and a type with no boundary both end in the same "not a multipart form"
  // failure.
  const auto boundary = type ? multipart::boundary_of(*type) : std::nullopt;
  if (!boundary) return fail("the request is not a multipart form");
  auto parts = multipart::read_parts(*boundary, server::http::body_source(exchange), web::request::json_body::kBodyLimit);
  if (parts) return std::move(*parts);
  // Only an over-limit read becomes the plain-text 413 shared with JSON bodies; every other parse
  // failure is a Multipart error carrying the parser's text.
  if (parts.error().kind == multipart::Failure::Kind::OverLimit) {
    return std::unexpected<Answer>(refusal_answer(web::request::json_body::too_large()));
  }
  return fail(std::move(parts.error().text));
}

std::string_view path_of(const server::http::Request& request) {
  const std::string_view target(request.target().data(), request.target().size());
  // Cuts the target at the first '?'. For example, "/api/x?y=1" gives "/api/x"; a target without
  // '?' is returned whole because find gives npos.
  return target.substr(0, target.find('?'));
}

}  // namespace kx_app_lib::routes
