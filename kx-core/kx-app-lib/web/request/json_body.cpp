/*
 * Decides whether a request body may be read as JSON, and builds the plain-text refusals for a
 * wrong content type, an oversized body and a failed parse. check runs before any parsing and is
 * the first step of the read template.
 */
#include "kx-core/kx-app-lib/web/request/json_body.h"

#include <cctype>

#include <spdlog/spdlog.h>

namespace kx_app_lib::web::request::json_body {

namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool is_json_content_type(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  // Parameters after the first ';' are dropped, and the rest is trimmed and lowered:
  // "Application/Problem+JSON; charset=utf-8" becomes "application/problem+json".
  const std::string media = lowered(trimmed(content_type->substr(0, content_type->find(';'))));
  const std::size_t slash = media.find('/');
  if (slash == std::string::npos || slash == 0) return false;
  const std::string_view subtype = std::string_view(media).substr(slash + 1);
  // The size test keeps a bare "+json" from passing: "application/+json" has a subtype of size 5
  // and is refused.
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

Refusal too_large() { return Refusal{413, "JSON payload is larger than allowed (limit: 8000000 bytes)."}; }

std::optional<Refusal> check(std::optional<std::string_view> content_type, std::size_t body_size) {
  // The content type is tested first, so a wrong type gives 400 even when the body is also too
  // large.
  if (!is_json_content_type(content_type)) return Refusal{400, "Content type error"};
  if (body_size > kBodyLimit) return too_large();
  return std::nullopt;
}

Refusal deserialize_refusal(const kx_json::Error& error, std::string_view path) {
  spdlog::default_logger()->clone("kx_app_lib::server")->debug("Failed to deserialize Json from payload. Request path: {}", path);
  return Refusal{400, "Json deserialize error: " + error.text()};
}

}  // namespace kx_app_lib::web::request::json_body
