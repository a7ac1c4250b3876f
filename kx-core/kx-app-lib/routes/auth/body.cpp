#include "kx-core/kx-app-lib/routes/auth/body.h"

#include <boost/beast/http/field.hpp>

namespace kx_app_lib::routes {

error::HttpResponse refusal_answer(const web::request::json_body::Refusal& refusal) {
  return error::HttpResponse{refusal.status, "text/plain; charset=utf-8", refusal.text};
}

std::optional<std::string_view> content_type(const server::http::Request& request) {
  const auto found = request.find(boost::beast::http::field::content_type);
  if (found == request.end()) return std::nullopt;
  return std::string_view(found->value().data(), found->value().size());
}

std::string_view path_of(const server::http::Request& request) {
  const std::string_view target(request.target().data(), request.target().size());
  return target.substr(0, target.find('?'));
}

}  // namespace kx_app_lib::routes
