/*
 * Wraps the multipart reader for chunk uploads and turns a chunk writer's failure into an answer:
 * a ChunkRefused becomes a refusal envelope, and any other failure becomes the route's error.
 */
#include "kx-core/kx-app-lib/routes/system/upload_form.h"

#include <string>
#include <variant>

#include "kx-core/kx-app-lib/routes/auth/body.h"
#include "kx-core/kx-app-lib/web/request/multipart.h"
#include "kx-core/kx-app-lib/web/request/render.h"
#include "kx-core/kx-app-lib/web/response/json_response.h"

namespace kx_app_lib::routes::system {

std::expected<common::system::update::ApplicationUpdateUpload, error::HttpResponse> read_upload_form(
    const server::http::Exchange& exchange) {
  // The form is read from the request's content type and its body source. A reader error is turned
  // into a ready response by refusal_answer.
  auto form = web::request::multipart::read_upload_form(content_type(exchange.request), server::http::body_source(exchange));
  if (!form) return std::unexpected(refusal_answer(form.error()));
  return std::move(*form);
}

error::Result<error::HttpResponse> chunk_not_taken(const common::system::update::ChunkError& failure) {
  if (const auto* refused = std::get_if<common::system::update::ChunkRefused>(&failure)) {
    return web::request::render::json(
        200, web::response::refusal(error::ResponseCode::InvalidRequestContent, std::string(refused->reason)));
  }
  // The remaining alternative, a common::error::Error, is wrapped as the route's error.
  return std::unexpected(error::Error(std::get<common::error::Error>(failure)));
}

}  // namespace kx_app_lib::routes::system
