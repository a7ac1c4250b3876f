#pragma once
// Reading a route's JSON body into its record before the handler runs. A body that cannot be the
// record never reaches the handler: it is answered here, in plain text, not with the envelope.
//   - a content type that is not JSON (subtype "json" or a "+json" suffix): 400 "Content type error"
//   - a body over 8,000,000 bytes: 413
//   - a body the record layer refuses: 400 "Json deserialize error: " + the layer's text, and one
//     debug line naming the request path.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kx-core/kx-json/json.h"

namespace kx_app_lib::web::request::json_body {

inline constexpr std::size_t kBodyLimit = 8'000'000;

struct Refusal {
  unsigned status = 400;
  std::string text;  // the plain-text body
  friend bool operator==(const Refusal&, const Refusal&) = default;
};

// "application/json", "application/json; charset=utf-8", "application/problem+json" (any case).
bool is_json_content_type(std::optional<std::string_view> content_type);

// The refusals before the record layer reads anything.
std::optional<Refusal> check(std::optional<std::string_view> content_type, std::size_t body_size);
Refusal too_large();
Refusal deserialize_refusal(const kx_json::Error& error, std::string_view path);

template <class T>
std::expected<T, Refusal> read(std::optional<std::string_view> content_type, std::string_view body,
                               std::string_view path) {
  if (auto refused = check(content_type, body.size())) return std::unexpected(std::move(*refused));
  auto record = kx_json::from_text<T>(body);
  if (!record) return std::unexpected(deserialize_refusal(record.error(), path));
  return std::move(*record);
}

}  // namespace kx_app_lib::web::request::json_body
