#pragma once
// A route's JSON body read into its record before the route's own work; a body that is not the
// record is answered in plain text (400 or 413), never with the envelope.

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"
#include "kx-core/kx-app-lib/web/request/json_body.h"

namespace kx_app_lib::routes {

error::HttpResponse refusal_answer(const web::request::json_body::Refusal& refusal);
std::optional<std::string_view> content_type(const server::http::Request& request);
std::string_view path_of(const server::http::Request& request);

// Every part of a small multipart form, held whole: their data together at most the JSON body
// limit (8,000,000 bytes), over it 413 in plain text as for a JSON body; a body that is not a
// well-formed form fails with the application error `Multipart`. The error is the route's answer.
std::expected<std::vector<web::request::multipart::Part>, error::Result<error::HttpResponse>> read_small_form(
    const server::http::Exchange& exchange);

template <class T>
std::expected<T, error::HttpResponse> read_body(const server::http::Exchange& exchange) {
  auto record = web::request::json_body::read<T>(content_type(exchange.request), exchange.request.body(),
                                                 path_of(exchange.request));
  if (!record) return std::unexpected(refusal_answer(record.error()));
  return std::move(*record);
}

}  // namespace kx_app_lib::routes
