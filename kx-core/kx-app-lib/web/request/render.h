#pragma once
// A handler's JSON answer: the payload (an envelope, or a document that carries the envelope's
// keys itself) as compact JSON, with the HTTP status chosen by the code the handler passes. Only
// 400 and 404 change the status; every other code answers 200, whatever the envelope says.

#include <cstdint>

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-json/json.h"

namespace kx_app_lib::web::request::render {

inline constexpr std::string_view kJsonContentType = "application/json";

// 400 → 400, 404 → 404, anything else → 200.
unsigned http_status_for(std::uint16_t code);

template <class Payload>
error::HttpResponse json(std::uint16_t code, const Payload& payload) {
  return error::HttpResponse{http_status_for(code), std::string(kJsonContentType), kx_json::to_text(payload)};
}

}  // namespace kx_app_lib::web::request::render
