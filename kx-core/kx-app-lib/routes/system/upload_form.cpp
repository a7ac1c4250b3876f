#include "kx-core/kx-app-lib/routes/system/upload_form.h"

#include "kx-core/kx-app-lib/routes/auth/body.h"
#include "kx-core/kx-app-lib/web/request/multipart.h"

namespace kx_app_lib::routes::system {

std::expected<common::system::update::ApplicationUpdateUpload, error::HttpResponse> read_upload_form(
    const server::http::Exchange& exchange) {
  auto form = web::request::multipart::read_upload_form(content_type(exchange.request), server::http::body_source(exchange));
  if (!form) return std::unexpected(refusal_answer(form.error()));
  return std::move(*form);
}

}  // namespace kx_app_lib::routes::system
