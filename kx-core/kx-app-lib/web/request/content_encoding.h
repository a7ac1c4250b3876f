#pragma once
// Request bodies sent with "Content-Encoding: zstd" are decoded before any reader sees them. The
// body limits apply to the decoded size: decoding stops as soon as it would pass the limit (413),
// so a small bomb cannot fill the memory; data that does not decode is answered 400.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kx-core/kx-app-lib/web/request/json_body.h"

namespace kx_app_lib::web::request::content_encoding {

enum class Encoding { Identity, Zstd, Unsupported };

// "zstd" (any case, surrounding spaces ignored); absent or "identity" → Identity.
Encoding parse(std::optional<std::string_view> header);

std::expected<std::string, json_body::Refusal> decode_zstd(std::string_view body,
                                                           std::size_t limit = json_body::kBodyLimit);

}  // namespace kx_app_lib::web::request::content_encoding
